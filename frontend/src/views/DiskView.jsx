import { Card, Col, Row } from 'antd';
import DiskRateChart from '../charts/DiskRateChart';
import { LiveBigFigure, Volumes, rateText } from './live';

export default function DiskView() {
  return (
    <>
      <Row gutter={16}>
        <Col span={12}>
          <Card variant="borderless">
            <LiveBigFigure label="磁盘读取速率: " metric="disk_total_read_bytes_per_second" show={rateText} />
          </Card>
        </Col>
        <Col span={12}>
          <Card variant="borderless">
            <LiveBigFigure label="磁盘写入速率：" metric="disk_total_write_bytes_per_second" show={rateText} />
          </Card>
        </Col>
      </Row>
      <Row gutter={16}>
        <Col span={16}>
          <Card title="磁盘使用率">
            <Volumes />
          </Card>
        </Col>
        <Col span={8}>
          <Card title="磁盘读">
            <DiskRateChart metric="disk_total_read_bytes_per_second" />
          </Card>
          <Card title="磁盘写">
            <DiskRateChart metric="disk_total_write_bytes_per_second" />
          </Card>
        </Col>
      </Row>
    </>
  );
}
