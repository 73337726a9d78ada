import { useEffect, useRef } from 'react';
import { Renderer as CanvasRenderer } from '@antv/g-canvas';
import { noteChartUpdate } from './chartCaches';

// Builds one chart for the life of the component and keeps it: new data goes
// in with changeData, changed options with update + render, never a new chart.
//
// The canvas draws on demand instead of in a frame loop of its own: with the
// chart library's default loop every chart redraws-checks 60 times a second
// even when nothing changed, which on the overview (four charts) costs more
// than the data updates themselves. A frame is drawn after each chart event
// (render, data or size change, tooltip) and after each pointer event on the
// chart, so the tooltip and crosshair follow the pointer.
export function usePlot(PlotClass, options, data) {
  const container = useRef(null);
  const plot = useRef(null);
  const shown = useRef({ options, data });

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
    // The library's own chart emitter: the plot wrapper passes on only the
    // events that carry an event object, and 'afterrender' carries none.
    chart.chart.on('*', schedule);
    const pointerEvents = ['pointermove', 'pointerdown', 'pointerup', 'pointerleave'];
    for (const name of pointerEvents) element.addEventListener(name, schedule);
    chart.render();
    plot.current = chart;
    return () => {
      cancelAnimationFrame(frame);
      for (const name of pointerEvents) element.removeEventListener(name, schedule);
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
      chart.changeData(data);
    }
    noteChartUpdate();
  }, [options, data]);

  return container;
}
