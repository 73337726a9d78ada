import { memo } from 'react';
import { Progress, Statistic } from 'antd';
import { useHistory, useLatest, useMonitorSelector } from '../monitor/MonitorContext';
import { figure, formatBytes } from '../format';
import BigFigure from './BigFigure';
import ProcessTable from '../components/ProcessTable';
import DiskUsageList from '../components/DiskUsageList';

// The live parts of the monitoring views. Each reads only its own metric from
// the monitor context, so a sample re-renders just the parts whose shown value
// changed; the cards, rows and the rest of a view are drawn once.

export const percentText = (value) => `${figure(value)}%`;
export const rateText = (value) => `${formatBytes(value)}/S`;

// The text a metric shows, for a place that is drawn once and only needs its
// text replaced (inside a statistic, after a label).
export const LiveText = memo(function LiveText({ metric, show }) {
  return useMonitorSelector((data) => show(data.lastMonitorData[metric]));
});

// A label and a figure in 30 px type.
export const LiveBigFigure = memo(function LiveBigFigure({ label, metric, show }) {
  return <BigFigure label={label} value={<LiveText metric={metric} show={show} />} />;
});

// A statistic drawn once; only its value follows the metric. The formatter
// puts the live text where the statistic's own value text would be.
export const LiveStatistic = memo(function LiveStatistic({ title, metric, show }) {
  return <Statistic title={title} formatter={() => <LiveText metric={metric} show={show} />} />;
});

// A full ring or bar shows its figure like any other value: an explicit
// status keeps the component from turning it into a success tick at 100 %.
export const PercentCircle = memo(function PercentCircle({ metric, strokeColor }) {
  const percent = useMonitorSelector((data) => figure(data.lastMonitorData[metric]));
  return <Progress type="circle" size={100} strokeColor={strokeColor} percent={percent} status="normal" />;
});

export const usageBarColor = { from: '#108ee9', to: '#87d068' };

// The CPU and memory views' full-width bar, in its animated state (see
// styles.css for what the animation costs).
export const UsageBar = memo(function UsageBar({ metric }) {
  const percent = useMonitorSelector((data) => figure(data.lastMonitorData[metric], 2));
  return <Progress percent={percent} size={{ height: 10 }} status="active" strokeColor={usageBarColor} />;
});

// A chart component given the history of one metric.
export const LiveChart = memo(function LiveChart({ Chart, metric, ...props }) {
  return <Chart monitorData={useHistory(metric)} {...props} />;
});

export const Processes = memo(function Processes() {
  return <ProcessTable data={useLatest('process.CPU')} />;
});

export const Volumes = memo(function Volumes() {
  return <DiskUsageList monitorData={useLatest('disk_usage')} />;
});
