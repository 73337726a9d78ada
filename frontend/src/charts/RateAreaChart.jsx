import { memo, useMemo } from 'react';
import { Area } from '@ant-design/plots';
import merge from 'lodash/merge.js';
import { useTheme } from '../theme/ThemeContext';
import { toTimeSeries } from './timeSeries';

function RateAreaChart({ monitorData, chartconfig, themeVariable }) {
  const { currentTheme } = useTheme();
  const config = useMemo(
    () =>
      merge(
        {
          data: toTimeSeries(monitorData),
          xField: 'time',
          yField: 'value',
          seriesField: 'type',
          colorField: () => themeVariable.border,
          shapeField: 'smooth',
          autoFit: true,
          animate: false,
          theme: currentTheme,
          scale: { x: { range: [0, 1] }, y: { nice: true }, color: { type: 'identity' } },
          axis: { x: { title: false }, y: { title: false } },
          legend: false,
          style: { fill: themeVariable.background, fillOpacity: 0.6 },
          line: { style: { stroke: themeVariable.border }, shapeField: 'smooth', tooltip: false },
        },
        chartconfig,
      ),
    [monitorData, chartconfig, themeVariable, currentTheme],
  );
  return <Area {...config} />;
}

export default memo(RateAreaChart);
