import { memo } from 'react';
import { Col, Row, Statistic } from 'antd';
import { useHistory, useMonitorSelector } from '../monitor/MonitorContext';
import { useTheme } from '../theme/ThemeContext';
import { formatBytes } from '../format';
import RateAreaChart from '../charts/RateAreaChart';

const hiddenAxes = { axis: { x: false, y: false }, height: 100 };

// The rate figure and its chart each follow only their own metric, so a sample
// that changes one does not re-render the other.
const RateFigure = memo(function RateFigure({ title, metric }) {
  const rate = useMonitorSelector((data) => formatBytes(data.lastMonitorData[metric]));
  return <Statistic title={title} value={`${rate}/S`} />;
});

const RateHistory = memo(function RateHistory({ metric, paletteIndex }) {
  const history = useHistory(metric);
  const { themeVariables } = useTheme();
  return <RateAreaChart monitorData={history} themeVariable={themeVariables[paletteIndex]} chartconfig={hiddenAxes} />;
});

function RateRow({ title, metric, paletteIndex, height }) {
  return (
    <Row style={{ height }}>
      <Col span={10} style={{ paddingTop: 20 }}>
        <RateFigure title={title} metric={metric} />
      </Col>
      <Col span={14}>
        <RateHistory metric={metric} paletteIndex={paletteIndex} />
      </Col>
    </Row>
  );
}

export default memo(function NetworkSummary() {
  return (
    <>
      <RateRow title="上传速率" metric="network_bytes_sent_per_sec" paletteIndex={2} height={104} />
      <RateRow title="下载速率" metric="network_bytes_rec_per_sec" paletteIndex={3} height={110} />
    </>
  );
});
