import { useEffect, useRef } from 'react';
import uPlot from './uplot';

// One canvas chart that lives as long as its options: new data goes in with
// setData, which draws the new sample on the same canvas with the same layout;
// only new options (a theme switch) build a new chart.
//
// Drawing is tied to the display: data that arrives is only remembered, and a
// chart draws at most once per animation frame, and only when its data
// changed since it last drew. A chart that is not displayed (its tab or page
// hidden, so its box is 0 wide) draws nothing at all and catches up once,
// with the latest data, when it is shown again.
export default function LiveChart({ options, data, height }) {
  const container = useRef(null);
  const live = useRef({ data, drawn: null, schedule: null });
  live.current.data = data;

  useEffect(() => {
    const element = container.current;
    const state = live.current;
    let plot = null;
    let width = 0;
    let frame = 0;

    const draw = () => {
      frame = 0;
      if (!width || state.drawn === state.data) return;
      state.drawn = state.data;
      if (plot) plot.setData(state.data);
      else plot = new uPlot({ ...options, width, height }, state.data, element);
    };
    const schedule = () => {
      if (!frame && width && state.drawn !== state.data) frame = requestAnimationFrame(draw);
    };
    state.schedule = schedule;

    const resize = (next) => {
      if (next === width) return;
      width = next;
      if (!width) return;
      if (plot && plot.width !== width) plot.setSize({ width, height });
      schedule();
    };
    const observer = new ResizeObserver((entries) => resize(Math.floor(entries[entries.length - 1].contentRect.width)));
    observer.observe(element);
    resize(Math.floor(element.clientWidth));

    return () => {
      observer.disconnect();
      cancelAnimationFrame(frame);
      state.schedule = null;
      state.drawn = null;
      plot?.destroy();
    };
  }, [options, height]);

  useEffect(() => {
    live.current.schedule?.();
  }, [data]);

  return <div ref={container} style={{ height, position: 'relative' }} />;
}
