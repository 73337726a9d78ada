import { memo, useCallback, useEffect, useRef } from 'react';
import { Progress, Statistic } from 'antd';
import { useMonitorSelector } from '../monitor/MonitorContext';
import { LiveSpan } from '../monitor/LiveSpan';
import { figure, formatBytes } from '../format';
import DiskUsageList from '../components/DiskUsageList';
import { bigFigureStyle } from './BigFigure';

// The live parts of the monitoring views. React and the component library
// draw each view once; after that a sample changes only what it shows:
// figures get their text written into a text node of their own, rings and
// bars re-render when their rounded figure changes, the volume list when a
// shown percent or path does.

export const percentText = (value) => `${figure(value)}%`;
export const rateText = (value) => `${formatBytes(value)}/S`;

// The text a metric shows, `show` of its latest content.
export const LiveText = memo(function LiveText({ metric, show, ...props }) {
  const text = useCallback((data) => show(data.lastMonitorData[metric]), [metric, show]);
  return <LiveSpan text={text} {...props} />;
});

// A label followed by a live figure in 30 px type, as BigFigure draws one.
export const LiveBigFigure = memo(function LiveBigFigure({ label, metric, show }) {
  return (
    <>
      {label}
      <LiveText metric={metric} show={show} style={bigFigureStyle} />
    </>
  );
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
// properties set on the filled track itself, whose highlight is all they
// restyle (styles.css). The timer stops while the page is hidden.
const shinePeriod = 2400;
const shineStep = 150;

function shineAt(time) {
  const phase = (time % shinePeriod) / shinePeriod;
  if (phase < 0.2) return { scale: 0, opacity: 0.1 + 2 * phase };
  const eased = 1 - (1 - (phase - 0.2) / 0.8) ** 5;
  return { scale: eased, opacity: 0.5 * (1 - eased) };
}

const shineTrack = 'usage-bar-track';
const usageBarClasses = { track: shineTrack };

function useShine(bar) {
  useEffect(() => {
    let timer = 0;
    const move = () => {
      const track = bar.current?.getElementsByClassName(shineTrack)[0];
      if (!track) return;
      const { scale, opacity } = shineAt(performance.now());
      track.style.setProperty('--shine-shift', `${(scale - 1) * 100}%`);
      track.style.setProperty('--shine-scale', scale.toFixed(3));
      track.style.setProperty('--shine-opacity', opacity.toFixed(3));
    };
    const follow = () => {
      clearInterval(timer);
      timer = 0;
      if (document.visibilityState === 'hidden') return;
      move();
      timer = setInterval(move, shineStep);
    };
    follow();
    document.addEventListener('visibilitychange', follow);
    return () => {
      clearInterval(timer);
      document.removeEventListener('visibilitychange', follow);
    };
  }, [bar]);
}

// The CPU and memory views' full-width bar, in its animated state.
export const UsageBar = memo(function UsageBar({ metric }) {
  const percent = useMonitorSelector((data) => figure(data.lastMonitorData[metric], 2));
  const bar = useRef(null);
  useShine(bar);
  return (
    <div ref={bar} className="usage-bar">
      <Progress
        percent={percent}
        size={{ height: 10 }}
        status="active"
        strokeColor={usageBarColor}
        classNames={usageBarClasses}
      />
    </div>
  );
});

// Two volume lists look the same when every bar's rounded percent and every
// path are the same.
function sameVolumes(a, b) {
  if (!Array.isArray(a) || !Array.isArray(b)) return Array.isArray(a) === Array.isArray(b);
  return (
    a.length === b.length &&
    a.every(
      (volume, i) =>
        figure(volume?.usedPercent, 2) === figure(b[i]?.usedPercent, 2) &&
        volume?.labels?.disk_path === b[i]?.labels?.disk_path,
    )
  );
}

export const Volumes = memo(function Volumes() {
  return <DiskUsageList monitorData={useMonitorSelector((data) => data.lastMonitorData.disk_usage, sameVolumes)} />;
});
