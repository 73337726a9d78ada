import PercentAreaChart from './PercentAreaChart';

export default function CpuAreaChart({ monitorData, showAxis = false, height }) {
  return <PercentAreaChart monitorData={monitorData} showAxis={showAxis} height={height} paletteIndex={0} smooth={false} />;
}
