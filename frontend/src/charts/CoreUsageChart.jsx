import { memo, useMemo, useRef } from 'react';
import { round } from '../format';
import { useTheme } from '../theme/ThemeContext';
import { columnOptions } from './chartOptions';
import { defaultChartHeight } from './TimeAreaChart';
import LiveChart from './LiveChart';

// A missing usage is a gap, not a column of NaN.
const usage = (percent) => {
  const rounded = round(percent, 2);
  return Number.isNaN(rounded) ? null : rounded;
};

// One column per record of the latest per-core list, in list order: CPU<idx>
// at its usage rounded to 2, on a 0-100 scale.
function CoreUsageChart({ monitorData }) {
  const { currentTheme } = useTheme();
  const labels = useRef([]);
  const cores = useMemo(() => (Array.isArray(monitorData) ? monitorData : []), [monitorData]);
  labels.current = cores.map((core) => `CPU${core?.idx}`);
  const options = useMemo(
    () =>
      columnOptions({
        themeName: currentTheme,
        labels: () => labels.current,
        seriesName: 'core_usage_percent',
        tooltipValue: String,
      }),
    [currentTheme],
  );
  const data = useMemo(
    () => [cores.map((_, i) => i), cores.map((core) => usage(core?.core_usage_percent))],
    [cores],
  );
  return <LiveChart options={options} data={data} height={defaultChartHeight} />;
}

export default memo(CoreUsageChart);
