import PercentAreaChart from './PercentAreaChart';

export default function MemoryAreaChart({ monitorData, showAxis = false, height }) {
  return <PercentAreaChart monitorData={monitorData} showAxis={showAxis} height={height} paletteIndex={1} smooth />;
}
