import { Card, Col, Row } from 'antd';
import { useMonitor } from '../monitor/MonitorContext';
import { formatBytes } from '../format';
import BigFigure from './BigFigure';
import DiskUsageList from '../components/DiskUsageList';
import DiskRateChart from '../charts/DiskRateChart';

export default function DiskView() {
  const { monitorData, lastMonitorData: latest } = useMonitor();
  return (
    <>
      <Row gutter={16}>
        <Col span={12}>
          <Card variant="borderless">
            <BigFigure label="磁盘读取速率: " value={`${formatBytes(latest.disk_total_read_bytes_per_second)}/S`} />
          </Card>
        </Col>
        <Col span={12}>
          <Card variant="borderless">
            <BigFigure label="磁盘写入速率：" value={`${formatBytes(latest.disk_total_write_bytes_per_second)}/S`} />
          </Card>
        </Col>
      </Row>
      <Row gutter={16}>
        <Col span={16}>
          <Card title="磁盘使用率">
            <DiskUsageList monitorData={latest.disk_usage} />
          </Card>
        </Col>
        <Col span={8}>
          <Card title="磁盘读">
            <DiskRateChart monitorData={monitorData.disk_total_read_bytes_per_second} />
          </Card>
          <Card title="磁盘写">
            <DiskRateChart monitorData={monitorData.disk_total_write_bytes_per_second} />
          </Card>
        </Col>
      </Row>
    </>
  );
}
