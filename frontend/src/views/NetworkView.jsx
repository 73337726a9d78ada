import { Card, Col, Row, Statistic } from 'antd';
import { useMonitor } from '../monitor/MonitorContext';
import { useTheme } from '../theme/ThemeContext';
import { formatBytes } from '../format';
import RateAreaChart from '../charts/RateAreaChart';

export default function NetworkView() {
  const { monitorData, lastMonitorData: latest } = useMonitor();
  const { themeVariables } = useTheme();
  const figures = [
    ['上传', formatBytes(latest.network_bytes_sent)],
    ['上传速率', `${formatBytes(latest.network_bytes_sent_per_sec)}/S`],
    ['下载', formatBytes(latest.network_bytes_rec)],
    ['下载速率', `${formatBytes(latest.network_bytes_rec_per_sec)}/S`],
  ];
  return (
    <>
      <Card variant="borderless">
        <Row gutter={6} style={{ height: 104, paddingTop: 20 }}>
          {figures.map(([title, value]) => (
            <Col span={6} key={title}>
              <Statistic title={title} value={value} />
            </Col>
          ))}
        </Row>
      </Card>
      <Row gutter={16}>
        <Col span={12}>
          <Card variant="borderless">
            <RateAreaChart monitorData={monitorData.network_bytes_sent_per_sec} themeVariable={themeVariables[2]} />
          </Card>
        </Col>
        <Col span={12}>
          <Card variant="borderless">
            <RateAreaChart monitorData={monitorData.network_bytes_rec_per_sec} themeVariable={themeVariables[3]} />
          </Card>
        </Col>
      </Row>
    </>
  );
}
