import { memo, useMemo } from 'react';
import merge from 'lodash/merge.js';
import { useTheme } from '../theme/ThemeContext';
import { Area } from './plots';
import { usePlot } from './usePlot';
import { toTimeSeries } from './timeSeries';

const rateQuick = { smooth: true };

function RateAreaChart({ monitorData, chartconfig, themeVariable }) {
  const { currentTheme } = useTheme();
  const options = useMemo(
    () =>
      merge(
        {
          xField: 'time',
          yField: 'value',
          seriesField: 'type',
          shapeField: 'smooth',
          autoFit: true,
          animate: false,
          theme: currentTheme,
          scale: { x: { range: [0, 1] }, y: { nice: true } },
          axis: { x: { title: false }, y: { title: false } },
          legend: false,
          style: { fill: themeVariable.background, fillOpacity: 0.6 },
          line: { style: { stroke: themeVariable.border }, shapeField: 'smooth', tooltip: false },
        },
        chartconfig,
      ),
    [chartconfig, themeVariable, currentTheme],
  );
  const data = useMemo(() => toTimeSeries(monitorData), [monitorData]);
  // With both axes hidden nothing but the area moves with a new sample.
  const axesHidden = options.axis?.x === false && options.axis?.y === false;
  const container = usePlot(Area, options, data, axesHidden ? rateQuick : undefined);
  return <div ref={container} />;
}

export default memo(RateAreaChart);
