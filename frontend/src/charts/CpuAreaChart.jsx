import { useMemo } from 'react';
import { useTheme } from '../theme/ThemeContext';
import TimeAreaChart from './TimeAreaChart';
import { percentLook } from './percentLook';

export default function CpuAreaChart({ monitorData, metric, showAxis = false, height }) {
  const palette = useTheme().themeVariables[0];
  const look = useMemo(() => percentLook(palette, { smooth: false, showAxis }), [palette, showAxis]);
  return <TimeAreaChart monitorData={monitorData} metric={metric} look={look} height={height} />;
}
