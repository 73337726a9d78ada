import { memo, useMemo } from 'react';
import { useTheme } from '../theme/ThemeContext';
import { Area } from './plots';
import { usePlot } from './usePlot';
import { toTimeSeries } from './timeSeries';

const red = 'red';

function DiskRateChart({ monitorData, showAxis = false }) {
  const { currentTheme } = useTheme();
  const options = useMemo(
    () => ({
      xField: 'time',
      yField: 'value',
      seriesField: 'type',
      shapeField: 'smooth',
      height: 200,
      autoFit: true,
      animate: false,
      theme: currentTheme,
      scale: { x: { range: [0, 1] }, y: { nice: true } },
      axis: { x: showAxis ? { title: false } : false, y: { title: false } },
      legend: false,
      style: { fill: red, fillOpacity: 0.6 },
      line: { style: { stroke: red }, shapeField: 'smooth', tooltip: false },
    }),
    [showAxis, currentTheme],
  );
  const data = useMemo(() => toTimeSeries(monitorData), [monitorData]);
  const container = usePlot(Area, options, data);
  return <div ref={container} />;
}

export default memo(DiskRateChart);
