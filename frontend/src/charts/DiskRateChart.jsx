import { useMemo } from 'react';
import TimeAreaChart from './TimeAreaChart';

// Written out, not as the colour name: a name cannot take the fill opacity.
const red = '#ff0000';

export default function DiskRateChart({ monitorData, metric, showAxis = false }) {
  const look = useMemo(
    () => ({
      stroke: red,
      background: red,
      fillAlpha: 0.6,
      smooth: true,
      percent: false,
      showX: showAxis,
      showY: true,
      tooltipValue: String,
    }),
    [showAxis],
  );
  return <TimeAreaChart monitorData={monitorData} metric={metric} look={look} height={200} />;
}
