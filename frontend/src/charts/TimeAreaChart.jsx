import { memo, useMemo, useRef } from 'react';
import { useTheme } from '../theme/ThemeContext';
import { timeAreaOptions } from './chartOptions';
import { toTimeSeries } from './timeSeries';
import LiveChart from './LiveChart';

// Without a height of its own a chart takes the chart library's usual one.
export const defaultChartHeight = 480;

// An area chart of one metric's history: one point per record, x its time,
// y its value rounded to 2. `look` gives colours, shape, scale and axes (see
// timeAreaOptions); the chart is rebuilt only when one of those changes, not
// when a caller hands over an equal look as a new object.
function TimeAreaChart({ monitorData, look, height = defaultChartHeight }) {
  const { currentTheme } = useTheme();
  const series = useMemo(() => toTimeSeries(monitorData), [monitorData]);
  const latest = useRef({});
  latest.current = { name: series.name, tooltipValue: look.tooltipValue };
  const lookKey = JSON.stringify(look);
  const options = useMemo(
    () =>
      timeAreaOptions({
        ...JSON.parse(lookKey),
        themeName: currentTheme,
        seriesName: () => latest.current.name,
        tooltipValue: (y) => latest.current.tooltipValue(y),
      }),
    [lookKey, currentTheme],
  );
  const data = useMemo(() => [series.x, series.y], [series]);
  return <LiveChart options={options} data={data} height={height} />;
}

export default memo(TimeAreaChart);
