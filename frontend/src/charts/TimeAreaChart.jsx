import { memo, useCallback, useMemo, useRef } from 'react';
import { useTheme } from '../theme/ThemeContext';
import { timeAreaOptions } from './chartOptions';
import { toTimeSeries } from './timeSeries';
import LiveChart from './LiveChart';
import { useFollow } from './follow';

// Without a height of its own a chart takes the chart library's usual one.
export const defaultChartHeight = 480;

// An area chart of one metric's history: one point per record, x its time,
// y its value rounded to 2. The history is `monitorData`, or, given
// `metric`, that metric's history as the views show it, followed live.
// `look` gives colours, shape, scale and axes (see timeAreaOptions); the
// chart is rebuilt only when one of those changes, not when a caller hands
// over an equal look as a new object.
function TimeAreaChart({ monitorData, metric, look, height = defaultChartHeight }) {
  const { currentTheme } = useTheme();
  const latest = useRef({});
  latest.current.tooltipValue = look.tooltipValue;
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
  const toData = useCallback((history) => {
    const series = toTimeSeries(history);
    latest.current.name = series.name;
    return [series.x, series.y];
  }, []);
  const follow = useFollow(metric, monitorData, 'monitorData');
  return <LiveChart options={options} follow={follow} toData={toData} height={height} />;
}

export default memo(TimeAreaChart);
