import { memo, useMemo } from 'react';
import { round } from '../format';
import { useTheme } from '../theme/ThemeContext';
import { Column } from './plots';
import { usePlot } from './usePlot';

function CoreUsageChart({ monitorData }) {
  const { currentTheme } = useTheme();
  const options = useMemo(
    () => ({
      xField: 'core',
      yField: 'usage',
      autoFit: true,
      animate: false,
      theme: currentTheme,
      scale: { y: { domain: [0, 100] } },
      axis: { x: { title: false }, y: { title: false } },
      legend: false,
    }),
    [currentTheme],
  );
  const data = useMemo(
    () =>
      (Array.isArray(monitorData) ? monitorData : []).map((core) => ({
        core: `CPU${core.idx}`,
        usage: round(core.core_usage_percent, 2),
      })),
    [monitorData],
  );
  const container = usePlot(Column, options, data);
  return <div ref={container} />;
}

export default memo(CoreUsageChart);
