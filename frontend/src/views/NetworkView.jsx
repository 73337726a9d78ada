import { Card, Col, Row } from 'antd';
import { useTheme } from '../theme/ThemeContext';
import { formatBytes } from '../format';
import RateAreaChart from '../charts/RateAreaChart';
import { LiveStatistic, rateText } from './live';

const figures = [
  ['上传', 'network_bytes_sent', formatBytes],
  ['上传速率', 'network_bytes_sent_per_sec', rateText],
  ['下载', 'network_bytes_rec', formatBytes],
  ['下载速率', 'network_bytes_rec_per_sec', rateText],
];

export default function NetworkView() {
  const { themeVariables } = useTheme();
  return (
    <>
      <Card variant="borderless">
        <Row gutter={6} style={{ height: 104, paddingTop: 20 }}>
          {figures.map(([title, metric, show]) => (
            <Col span={6} key={title}>
              <LiveStatistic title={title} metric={metric} show={show} />
            </Col>
          ))}
        </Row>
      </Card>
      <Row gutter={16}>
        <Col span={12}>
          <Card variant="borderless">
            <RateAreaChart metric="network_bytes_sent_per_sec" themeVariable={themeVariables[2]} />
          </Card>
        </Col>
        <Col span={12}>
          <Card variant="borderless">
            <RateAreaChart metric="network_bytes_rec_per_sec" themeVariable={themeVariables[3]} />
          </Card>
        </Col>
      </Row>
    </>
  );
}
