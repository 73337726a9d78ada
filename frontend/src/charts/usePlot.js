import { useEffect, useRef } from 'react';
import { Renderer as CanvasRenderer } from '@antv/g-canvas';
import { noteChartUpdate } from './chartCaches';
import { prepareQuickSeries } from './quickSeries';

// The library's own data setter without its render, so a later resize or
// tooltip render draws the data the chart shows.
function keepData(g2chart, data) {
  g2chart.attr('data', data);
  for (const child of g2chart.children ?? []) child.attr('data', data);
}

// Builds one chart for the life of the component and keeps it: new data goes
// in with changeData, changed options with update + render, never a new chart.
//
// The canvas draws on demand instead of in a frame loop of its own: with the
// chart library's default loop every chart redraws-checks 60 times a second
// even when nothing changed, which on the overview (four charts) costs more
// than the data updates themselves. A frame is drawn after each chart event
// (render, data or size change, tooltip) and after each pointer event on the
// chart, so the tooltip and crosshair follow the pointer.
//
// With `quick` ({ smooth, fixedY }), a chart whose axes do not follow the data
// takes new samples on the quick path of quickSeries while no pointer is on it;
// a pointer brings the library's own state up to date first, so the tooltip
// reads the shown data.
export function usePlot(PlotClass, options, data, quick) {
  const container = useRef(null);
  const plot = useRef(null);
  const shown = useRef({ options, data });
  const quickDraw = useRef(null);
  const stale = useRef(false);
  const quickSettings = useRef(quick);
  quickSettings.current = quick;

  useEffect(() => {
    const element = container.current;
    const chart = new PlotClass(element, {
      ...shown.current.options,
      data: shown.current.data,
      renderer: new CanvasRenderer({ enableAutoRendering: false }),
    });
    let frame = 0;
    const draw = () => {
      frame = 0;
      chart.chart?.getContext()?.canvas?.render();
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(draw);
    };
    const prepare = () => {
      stale.current = false;
      quickDraw.current = quickSettings.current ? prepareQuickSeries(chart.chart, shown.current.data, quickSettings.current) : null;
    };
    const pointer = () => {
      if (stale.current) {
        stale.current = false;
        chart.changeData(shown.current.data);
      }
      schedule();
    };
    // The library's own chart emitter: the plot wrapper passes on only the
    // events that carry an event object, and 'afterrender' carries none.
    chart.chart.on('*', schedule);
    const pointerEvents = ['pointermove', 'pointerdown', 'pointerup', 'pointerleave'];
    for (const name of pointerEvents) element.addEventListener(name, pointer);
    chart.chart.on('afterrender', prepare);
    chart.render();
    plot.current = chart;
    return () => {
      cancelAnimationFrame(frame);
      for (const name of pointerEvents) element.removeEventListener(name, pointer);
      plot.current = null;
      chart.destroy();
    };
  }, [PlotClass]);

  useEffect(() => {
    const chart = plot.current;
    if (!chart) return;
    const before = shown.current;
    shown.current = { options, data };
    if (before.options !== options) {
      chart.update({ ...options, data });
      chart.render();
    } else if (before.data !== data) {
      if (quickDraw.current && quickDraw.current(data)) {
        keepData(chart.chart, data);
        stale.current = true;
        chart.chart.getContext()?.canvas?.render();
      } else {
        stale.current = false;
        chart.changeData(data);
      }
    }
    noteChartUpdate();
  }, [options, data]);

  return container;
}
