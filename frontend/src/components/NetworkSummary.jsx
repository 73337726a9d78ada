import { Col, Row, Statistic } from 'antd';
import { useMonitor } from '../monitor/MonitorContext';
import { useTheme } from '../theme/ThemeContext';
import { formatBytes } from '../format';
import RateAreaChart from '../charts/RateAreaChart';

const hiddenAxes = { axis: { x: false, y: false }, height: 100 };

function RateRow({ title, metric, paletteIndex, height }) {
  const { monitorData, lastMonitorData } = useMonitor();
  const { themeVariables } = useTheme();
  return (
    <Row style={{ height }}>
      <Col span={10} style={{ paddingTop: 20 }}>
        <Statistic title={title} value={`${formatBytes(lastMonitorData[metric])}/S`} />
      </Col>
      <Col span={14}>
        <RateAreaChart
          monitorData={monitorData[metric]}
          themeVariable={themeVariables[paletteIndex]}
          chartconfig={hiddenAxes}
        />
      </Col>
    </Row>
  );
}

export default function NetworkSummary() {
  return (
    <>
      <RateRow title="上传速率" metric="network_bytes_sent_per_sec" paletteIndex={2} height={104} />
      <RateRow title="下载速率" metric="network_bytes_rec_per_sec" paletteIndex={3} height={110} />
    </>
  );
}
