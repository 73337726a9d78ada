import { useMemo } from 'react';
import merge from 'lodash/merge.js';
import TimeAreaChart from './TimeAreaChart';

const rateDefaults = { axis: { x: true, y: true } };

// `chartconfig` is merged over the chart's own settings; it may set
// `height` and hide an axis with `axis: { x: false }` or `{ y: false }`.
export default function RateAreaChart({ monitorData, metric, chartconfig, themeVariable }) {
  const config = useMemo(() => merge({}, rateDefaults, chartconfig), [chartconfig]);
  const look = useMemo(
    () => ({
      stroke: themeVariable.border,
      background: themeVariable.background,
      fillAlpha: 0.6,
      smooth: true,
      percent: false,
      showX: config.axis.x !== false,
      showY: config.axis.y !== false,
      tooltipValue: String,
    }),
    [themeVariable, config],
  );
  return <TimeAreaChart monitorData={monitorData} metric={metric} look={look} height={config.height} />;
}
