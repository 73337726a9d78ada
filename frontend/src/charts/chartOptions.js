import uPlot from './uplot';
import dayjs from 'dayjs';
import { chartFont, chartThemes } from './chartTheme';
import { canvasFill } from './gradient';
import { compactNumber, niceRange } from './scales';
import { tooltipPlugin } from './tooltip';

const percentRange = [0, 100];
const areaLineWidth = 2;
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

// The y axis of a chart whose y range never moves (fixed labels and grid
// lines at a given size) is drawn once, on a canvas of its own under the live
// one, and again only when the chart's size changes: the second-by-second
// redraw leaves out the dashed grid and the label text. The axis keeps its
// room on the live chart, so the plot box stays where it was, and the layer
// draws exactly what the chart library would (same positions, font, dash and
// pixel alignment), beneath the series as before.
//
// The layer is an in-flow canvas pulled up over the chart by a negative
// margin: painted with the chart's box, before the chart's own positioned
// canvas and overlay, and out of the way of everything that looks for the
// chart's canvas or overlay.
function staticYAxis(y) {
  const labels = y.values ?? ((u, splits) => splits.map(compactNumber));
  const { stroke: gridStroke, width: gridWidth, dash } = y.grid;
  let layer = null;
  let drawn = '';
  // The chart library hands the axis's split values to its label function
  // at every layout, before it draws; the live axis shows no label.
  let splits = [];
  const keepSplits = (u, values) => {
    splits = values;
    return values.map(() => null);
  };

  function draw(u) {
    const live = u.ctx.canvas;
    const key = [live.width, live.height, u.width, u.height, ...splits].join();
    if (key === drawn) return;
    drawn = key;
    if (!layer) {
      layer = document.createElement('canvas');
      layer.className = 'chart-static-layer';
      layer.style.display = 'block';
      layer.style.pointerEvents = 'none';
      u.root.after(layer);
    }
    // Resizing a canvas clears it.
    layer.width = live.width;
    layer.height = live.height;
    layer.style.width = `${u.width}px`;
    layer.style.height = `${u.height}px`;
    layer.style.marginTop = `-${u.height}px`;
    const ctx = layer.getContext('2d');
    const ratio = window.devicePixelRatio || 1;
    const rows = splits.map((value) => Math.round(u.valToPos(value, 'y', true)));
    const texts = labels(u, splits, 1);
    ctx.font = u.axes[1].font[0];
    ctx.fillStyle = y.stroke;
    ctx.textAlign = 'right';
    ctx.textBaseline = 'middle';
    // The axis is the chart's only left one and its padding there is 0, so
    // it ends where its own size does; its labels stand the gap away from
    // that edge (the axis draws no ticks).
    const x = Math.round(y.size * ratio) - Math.round(y.gap * ratio);
    texts.forEach((text, i) => text != null && ctx.fillText(String(text), x, rows[i]));
    const width = Math.round(gridWidth * ratio * 1000) / 1000;
    const offset = (width % 2) / 2;
    const { left, width: plotWidth } = u.bbox;
    ctx.translate(offset, offset);
    ctx.strokeStyle = gridStroke;
    ctx.lineWidth = width;
    ctx.lineJoin = 'round';
    ctx.lineCap = 'butt';
    ctx.setLineDash(dash);
    ctx.beginPath();
    for (const row of rows) {
      ctx.moveTo(left, row);
      ctx.lineTo(left + plotWidth, row);
    }
    ctx.stroke();
  }

  return {
    axis: { ...y, grid: { ...y.grid, show: false }, values: keepSplits },
    plugin: {
      hooks: {
        drawAxes: draw,
        destroy: () => {
          layer?.remove();
          layer = null;
          drawn = '';
        },
      },
    },
  };
}

// `options` with the y axis drawn as a static layer.
function withStaticYAxis(options) {
  const [x, y] = options.axes;
  const { axis, plugin } = staticYAxis(y);
  return { ...options, axes: [x, axis], plugins: [...options.plugins, plugin] };
}

const clearCanvas = (ctx, ...rect) => CanvasRenderingContext2D.prototype.clearRect.apply(ctx, rect);

// An area chart over a static y axis draws nothing above its series' highest
// point: the rows above both the last drawing's top and the new one's are
// empty before and after. A redraw clears and draws from the higher of the two
// tops down (the x axis's labels below the plot included) and leaves the rows
// above alone, so the web view repaints only the band the series moves in, not
// the whole chart (a usage that stays low keeps most of a large chart still).
//  - lineWidth: the series line's width in CSS pixels, which reaches above
//    its highest point by half of it
function bandRedraw(lineWidth) {
  let top = 0;
  let size = '';

  function seriesTop(u) {
    let high = null;
    for (const y of u.data[1] ?? []) if (y != null && (high == null || y > high)) high = y;
    if (high == null) return u.ctx.canvas.height;
    // Half the line and its anti-aliasing, with room to spare.
    const reach = Math.ceil(lineWidth * (window.devicePixelRatio || 1)) + 2;
    return Math.max(0, Math.floor(u.valToPos(high, 'y', true)) - reach);
  }

  return {
    hooks: {
      init(u) {
        // The chart library clears the whole canvas before every drawing.
        u.ctx.clearRect = function clearBand(...whole) {
          const { width, height } = this.canvas;
          const next = seriesTop(u);
          const now = `${width}x${height}`;
          // A new or resized canvas has no earlier drawing to keep.
          const from = now === size ? Math.min(top, next) : 0;
          size = now;
          top = next;
          if (from === 0) clearCanvas(this, ...whole);
          else clearCanvas(this, 0, from, width, height - from);
        };
      },
    },
  };
}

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
  const options = {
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
        width: areaLineWidth,
        fill: areaFill(background, fillAlpha),
        paths: smooth ? smoothPath : straightPath,
        points: { show: false },
      },
    ],
  };
  // Only the tabs' large charts, drawn with their time axis, repay the layer
  // and the band: the small ones on the overview and the per-core columns
  // cost the same either way.
  if (!(percent && showY && showX)) return options;
  const layered = withStaticYAxis(options);
  return { ...layered, plugins: [...layered.plugins, bandRedraw(areaLineWidth)] };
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
