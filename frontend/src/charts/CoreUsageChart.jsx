import { memo, useCallback, useMemo, useRef } from 'react';
import { round } from '../format';
import { useTheme } from '../theme/ThemeContext';
import { columnOptions } from './chartOptions';
import { defaultChartHeight } from './TimeAreaChart';
import LiveChart from './LiveChart';
import { useFollow } from './follow';

// A missing usage is a gap, not a column of NaN.
const usage = (percent) => {
  const rounded = round(percent, 2);
  return Number.isNaN(rounded) ? null : rounded;
};

// One column per record of the latest per-core list (`monitorData`, or,
// given `metric`, that metric's latest list followed live), in list order:
// CPU<idx> at its usage rounded to 2, on a 0-100 scale.
function CoreUsageChart({ monitorData, metric }) {
  const { currentTheme } = useTheme();
  const labels = useRef([]);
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
  const toData = useCallback((list) => {
    const cores = Array.isArray(list) ? list : [];
    labels.current = cores.map((core) => `CPU${core?.idx}`);
    return [cores.map((_, i) => i), cores.map((core) => usage(core?.core_usage_percent))];
  }, []);
  const follow = useFollow(metric, monitorData, 'lastMonitorData');
  return <LiveChart options={options} follow={follow} toData={toData} height={defaultChartHeight} />;
}

export default memo(CoreUsageChart);
