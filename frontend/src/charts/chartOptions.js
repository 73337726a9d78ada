import uPlot from './uplot';
import dayjs from 'dayjs';
import { chartFont, chartThemes } from './chartTheme';
import { canvasFill } from './gradient';
import { compactNumber, niceRange } from './scales';
import { tooltipPlugin } from './tooltip';

const percentRange = [0, 100];
const xAxisHeight = 28;
const yAxisWidth = 44;
const smoothPath = uPlot.paths.spline();
const straightPath = uPlot.paths.linear();

export const tooltipTime = (seconds) => dayjs(seconds * 1000).format('YYYY/MM/DD HH:mm:ss');

function axis(theme, extra) {
  return {
    stroke: theme.label,
    font: chartFont,
    ticks: { show: false },
    gap: 6,
    ...extra,
  };
}

// The fill of an area under the plot box, remade only when the box changes
// (a canvas gradient is tied to its coordinates).
function areaFill(background, alpha) {
  let cached = null;
  let key = '';
  return (u) => {
    const { left, top, width, height } = u.bbox;
    const next = `${left},${top},${width},${height}`;
    if (next !== key) {
      key = next;
      cached = canvasFill(u.ctx, background, u.bbox, alpha);
    }
    return cached;
  };
}

// Room above and below the plot for the end labels of the y axis (the
// x axis, when shown, makes its own below).
const common = {
  legend: { show: false },
  select: { show: false },
};
const padding = (showX) => [10, showX === false ? 14 : 30, showX === false ? 8 : 0, 0];

// A single-series area chart over time with a line along its top.
//  - stroke, background: line colour and area fill (a colour or CSS gradient)
//  - fillAlpha: the area's opacity
//  - smooth: a monotone curve through the points, else straight segments
//  - percent: y fixed to 0..100, else a nice range from 0 up
//  - showX, showY: the axes
//  - seriesName(): the tooltip's item name, tooltipValue(y): its value text
export function timeAreaOptions({ themeName, stroke, background, fillAlpha, smooth, percent, showX, showY, seriesName, tooltipValue }) {
  const theme = chartThemes[themeName] ?? chartThemes.dark;
  const tooltip = tooltipPlugin(theme, (u, i) => {
    const y = u.data[1][i];
    if (y == null) return null;
    return { title: tooltipTime(u.data[0][i]), name: seriesName(), value: tooltipValue(y), colour: stroke };
  });
  return {
    ...common,
    padding: padding(showX),
    plugins: [tooltip],
    cursor: {
      y: false,
      drag: { x: false, y: false, setScale: false },
      points: { size: 7, width: 1.5, stroke, fill: theme.tooltip.background },
    },
    scales: {
      x: { time: true },
      y: { range: percent ? percentRange : (u, min, max) => niceRange(min, max) },
    },
    axes: [
      axis(theme, {
        show: showX,
        size: xAxisHeight,
        space: 80,
        grid: { show: false },
        values: (u, splits) => splits.map((s) => dayjs(s * 1000).format('HH:mm:ss')),
      }),
      axis(theme, {
        show: showY,
        size: yAxisWidth,
        space: 24,
        grid: { stroke: theme.grid, width: 1, dash: [3, 4] },
        values: (u, splits) => splits.map(compactNumber),
      }),
    ],
    series: [
      {},
      {
        stroke,
        width: 2,
        fill: areaFill(background, fillAlpha),
        paths: smooth ? smoothPath : straightPath,
        points: { show: false },
      },
    ],
  };
}

const barsPath = uPlot.paths.bars({ size: [0.6, 80] });

// A column chart of one value per category, y fixed to 0..100. The x values
// are the categories' positions 0..n-1; `labels()` gives their names.
export function columnOptions({ themeName, labels, seriesName, tooltipValue }) {
  const theme = chartThemes[themeName] ?? chartThemes.dark;
  const tooltip = tooltipPlugin(theme, (u, i) => {
    const y = u.data[1][i];
    if (y == null) return null;
    return { title: labels()[i], name: seriesName, value: tooltipValue(y), colour: theme.column };
  });
  return {
    ...common,
    padding: padding(true),
    plugins: [tooltip],
    cursor: {
      y: false,
      drag: { x: false, y: false, setScale: false },
      points: { show: false },
    },
    scales: {
      x: { time: false, range: (u) => [-0.5, Math.max(1, u.data[0].length) - 0.5] },
      y: { range: percentRange },
    },
    axes: [
      axis(theme, {
        size: xAxisHeight,
        grid: { show: false },
        // Every column named, or every second, third... when names would
        // collide.
        splits: (u) => {
          const count = u.data[0].length;
          const every = Math.max(1, Math.ceil((44 * count) / Math.max(1, u.bbox.width / uPlot.pxRatio)));
          return u.data[0].filter((_, i) => i % every === 0);
        },
        values: (u, splits) => splits.map((i) => labels()[i] ?? ''),
      }),
      axis(theme, {
        size: yAxisWidth,
        space: 24,
        grid: { stroke: theme.grid, width: 1, dash: [3, 4] },
      }),
    ],
    series: [
      {},
      {
        fill: theme.column,
        stroke: theme.column,
        width: 0,
        paths: barsPath,
        points: { show: false },
      },
    ],
  };
}
