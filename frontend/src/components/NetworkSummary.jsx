import { memo } from 'react';
import { Col, Row } from 'antd';
import { useTheme } from '../theme/ThemeContext';
import RateAreaChart from '../charts/RateAreaChart';
import { LiveStatistic, rateText } from '../views/live';

const hiddenAxes = { axis: { x: false, y: false }, height: 100 };

// The rate figure and its chart each follow only their own metric, so a sample
// that changes one does not re-render the other.
function RateRow({ title, metric, themeVariable, height }) {
  return (
    <Row style={{ height }}>
      <Col span={10} style={{ paddingTop: 20 }}>
        <LiveStatistic title={title} metric={metric} show={rateText} />
      </Col>
      <Col span={14}>
        <RateAreaChart metric={metric} themeVariable={themeVariable} chartconfig={hiddenAxes} />
      </Col>
    </Row>
  );
}

export default memo(function NetworkSummary() {
  const { themeVariables } = useTheme();
  return (
    <>
      <RateRow title="上传速率" metric="network_bytes_sent_per_sec" themeVariable={themeVariables[2]} height={104} />
      <RateRow title="下载速率" metric="network_bytes_rec_per_sec" themeVariable={themeVariables[3]} height={110} />
    </>
  );
});
