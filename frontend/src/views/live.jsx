import { memo, useEffect, useRef } from 'react';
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

// The active bar's shine: a fading highlight that sweeps the filled part
// every 2.4 s (held hidden for the first fifth, then eased out), as the
// component library draws it. The library runs it as a CSS animation, which
// the web view redraws at the display's full frame rate; here a timer moves it
// about 7 times a second by transform and opacity alone, through custom
// properties that styles.css applies to the bar's highlight.
const shinePeriod = 2400;
const shineStep = 150;

function shineAt(time) {
  const phase = (time % shinePeriod) / shinePeriod;
  if (phase < 0.2) return { scale: 0, opacity: 0.1 + 2 * phase };
  const eased = 1 - (1 - (phase - 0.2) / 0.8) ** 5;
  return { scale: eased, opacity: 0.5 * (1 - eased) };
}

function useShine(element) {
  useEffect(() => {
    const move = () => {
      const { scale, opacity } = shineAt(performance.now());
      element.current?.style.setProperty('--shine-shift', `${(scale - 1) * 100}%`);
      element.current?.style.setProperty('--shine-scale', scale.toFixed(3));
      element.current?.style.setProperty('--shine-opacity', opacity.toFixed(3));
    };
    const timer = setInterval(move, shineStep);
    return () => clearInterval(timer);
  }, [element]);
}

// The CPU and memory views' full-width bar, in its animated state.
export const UsageBar = memo(function UsageBar({ metric }) {
  const percent = useMonitorSelector((data) => figure(data.lastMonitorData[metric], 2));
  const bar = useRef(null);
  useShine(bar);
  return (
    <div ref={bar} className="usage-bar">
      <Progress percent={percent} size={{ height: 10 }} status="active" strokeColor={usageBarColor} />
    </div>
  );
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
