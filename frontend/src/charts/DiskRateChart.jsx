import { memo, useMemo } from 'react';
import { Area } from '@ant-design/plots';
import { useTheme } from '../theme/ThemeContext';
import { toTimeSeries } from './timeSeries';

const red = 'red';

function DiskRateChart({ monitorData, showAxis = false }) {
  const { currentTheme } = useTheme();
  const config = useMemo(
    () => ({
      data: toTimeSeries(monitorData),
      xField: 'time',
      yField: 'value',
      seriesField: 'type',
      colorField: () => red,
      shapeField: 'smooth',
      height: 200,
      autoFit: true,
      animate: false,
      theme: currentTheme,
      scale: { x: { range: [0, 1] }, y: { nice: true }, color: { type: 'identity' } },
      axis: { x: showAxis ? { title: false } : false, y: { title: false } },
      legend: false,
      style: { fill: red, fillOpacity: 0.6 },
      line: { style: { stroke: red }, shapeField: 'smooth', tooltip: false },
    }),
    [monitorData, showAxis, currentTheme],
  );
  return <Area {...config} />;
}

export default memo(DiskRateChart);
