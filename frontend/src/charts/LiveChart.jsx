import { useCallback, useLayoutEffect, useRef } from 'react';
import { useLiveWriter } from '../monitor/MonitorContext';
import uPlot from './uplot';

// One canvas chart that lives as long as its options: new data goes in with
// setData, which draws on the same canvas with the same layout; only new
// options (a theme switch) build a new chart.
//
// `follow(data)` picks the chart's input from the shown monitor data and
// `toData(input)` turns it into the chart's columns. The chart is drawn in
// the display frame that brings new data, together with every other live
// part, and only when its input changed. It is built as soon as the view is
// laid out, at the width its box has then, so a view's first frame already
// holds its charts. A chart whose box has no width (not displayed) waits for
// one.
// Not yet drawn, or drawn on a chart since destroyed.
const nothing = Symbol('nothing');

export default function LiveChart({ options, follow, toData, height }) {
  const container = useRef(null);
  const chart = useRef({ plot: null, width: 0, input: nothing, drawn: nothing });

  const draw = useCallback(() => {
    const state = chart.current;
    if (!state.width || state.drawn === state.input) return;
    state.drawn = state.input;
    const data = toData(state.input);
    if (state.plot) state.plot.setData(data);
    else state.plot = new uPlot({ ...options, width: state.width, height }, data, container.current);
  }, [options, toData, height]);

  useLayoutEffect(() => {
    const element = container.current;
    const state = chart.current;
    state.width = Math.floor(element.clientWidth);
    draw();
    const observer = new ResizeObserver((entries) => {
      const width = Math.floor(entries[entries.length - 1].contentRect.width);
      if (width === state.width) return;
      state.width = width;
      if (state.plot && width) state.plot.setSize({ width, height });
      draw();
    });
    observer.observe(element);
    return () => {
      observer.disconnect();
      state.plot?.destroy();
      state.plot = null;
      state.drawn = nothing;
    };
  }, [draw, height]);

  useLiveWriter(
    useCallback(
      (data) => {
        chart.current.input = follow(data);
        draw();
      },
      [follow, draw],
    ),
  );

  return <div ref={container} style={{ height, position: 'relative' }} />;
}
