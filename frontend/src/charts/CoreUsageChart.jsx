import { memo, useMemo } from 'react';
import { Column } from '@ant-design/plots';
import { round } from '../format';
import { useTheme } from '../theme/ThemeContext';

function CoreUsageChart({ monitorData }) {
  const { currentTheme } = useTheme();
  const config = useMemo(
    () => ({
      data: (Array.isArray(monitorData) ? monitorData : []).map((core) => ({
        core: `CPU${core.idx}`,
        usage: round(core.core_usage_percent, 2),
      })),
      xField: 'core',
      yField: 'usage',
      autoFit: true,
      animate: false,
      theme: currentTheme,
      scale: { y: { domain: [0, 100] } },
      axis: { x: { title: false }, y: { title: false } },
      legend: false,
    }),
    [monitorData, currentTheme],
  );
  return <Column {...config} />;
}

export default memo(CoreUsageChart);
