import { memo, useMemo } from 'react';
import dayjs from 'dayjs';
import { useTheme } from '../theme/ThemeContext';
import { Area } from './plots';
import { usePlot } from './usePlot';
import { toTimeSeries } from './timeSeries';

const percentRange = [0, 100];

const percentTooltip = {
  title: (point) => dayjs(point.time).format('YYYY/MM/DD HH:mm:ss'),
  items: [(point) => ({ name: point.name, value: `${point.value}%` })],
};

// The CPU and memory charts: a 0-100 % area over time in the palette entry of
// their kind.
function PercentAreaChart({ monitorData, showAxis, paletteIndex, smooth, height }) {
  const { currentTheme, themeVariables } = useTheme();
  const palette = themeVariables[paletteIndex];
  const shape = smooth ? 'smooth' : undefined;
  const options = useMemo(
    () => ({
      xField: 'time',
      yField: 'value',
      seriesField: 'type',
      shapeField: shape,
      height,
      autoFit: true,
      animate: false,
      theme: currentTheme,
      scale: { y: { domain: [0, 100] } },
      axis: { x: showAxis ? { title: false } : false, y: { title: false } },
      legend: false,
      style: { fill: palette.background },
      line: { style: { stroke: palette.border }, shapeField: shape, tooltip: false },
      tooltip: percentTooltip,
      interaction: { tooltip: { position: 'bottom' } },
    }),
    [showAxis, palette, shape, height, currentTheme],
  );
  const data = useMemo(() => toTimeSeries(monitorData), [monitorData]);
  // Without the x axis nothing but the area moves with a new sample.
  const container = usePlot(Area, options, data, showAxis ? undefined : { smooth, fixedY: percentRange });
  return <div ref={container} />;
}

export default memo(PercentAreaChart);
