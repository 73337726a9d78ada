import { useMemo } from 'react';
import TimeAreaChart from './TimeAreaChart';

const red = 'red';

export default function DiskRateChart({ monitorData, showAxis = false }) {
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
  return <TimeAreaChart monitorData={monitorData} look={look} height={200} />;
}
