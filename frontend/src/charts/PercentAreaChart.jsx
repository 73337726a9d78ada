import { memo, useMemo } from 'react';
import { Area } from '@ant-design/plots';
import dayjs from 'dayjs';
import { useTheme } from '../theme/ThemeContext';
import { toTimeSeries } from './timeSeries';

const percentTooltip = {
  title: (point) => dayjs(point.time).format('YYYY/MM/DD HH:mm:ss'),
  items: [(point) => ({ name: point.name, value: `${point.value}%` })],
};

// The CPU and memory charts: a 0-100 % area over time with the palette entry
// of their kind.
function PercentAreaChart({ monitorData, showAxis = false, paletteIndex, smooth, height }) {
  const { currentTheme, themeVariables } = useTheme();
  const palette = themeVariables[paletteIndex];
  const config = useMemo(
    () => ({
      data: toTimeSeries(monitorData),
      xField: 'time',
      yField: 'value',
      seriesField: 'type',
      colorField: () => palette.border,
      shapeField: smooth ? 'smooth' : undefined,
      height,
      autoFit: true,
      animate: false,
      theme: currentTheme,
      scale: { y: { domain: [0, 100] }, color: { type: 'identity' } },
      axis: { x: showAxis ? { title: false } : false, y: { title: false } },
      legend: false,
      style: { fill: palette.background },
      line: { style: { stroke: palette.border }, shapeField: smooth ? 'smooth' : undefined, tooltip: false },
      tooltip: percentTooltip,
      interaction: { tooltip: { position: 'bottom' } },
    }),
    [monitorData, showAxis, palette, smooth, height, currentTheme],
  );
  return <Area {...config} />;
}

export default memo(PercentAreaChart);
