// Between the data events and the screen. Every event goes into the metric
// store at once; what the views show moves on only in a display frame: at
// most one per batch of events (the six collectors of a run arrive together),
// and none at all while the page is hidden (the window unmapped or
// minimised). The frame after the page shows again brings everything up to
// date at once, from the store, which kept every event.
//
// Two kinds of parts follow the shown data. Live writers (figures, table
// cells, charts) are called in the frame and write straight into DOM nodes
// and canvases of their own, touching only what changed. React parts
// (rings, bars, lists) subscribe through useSyncExternalStore and re-render
// only when the part they select changed.
//
// Large charts are drawn in the frame after the one that brings the figures.
// The web view paints every frame's changes as one rectangle around all of
// them: with the figures and bars at the top of a view and its charts below,
// that is the whole view each second, while apart each paints only its own
// part.

const isHidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';

export function createMonitorHub(store) {
  // What the views show: fresh shallow copies of the store's maps, made in
  // the frame, so nothing reads a map the next event is changing.
  let shown = { monitorData: {}, lastMonitorData: {} };
  let received = 0;
  let drawn = 0;
  let frame = 0;
  let chartFrame = 0;
  const watchers = new Set();
  const writers = new Set();
  const chartWriters = new Set();

  function drawCharts() {
    chartFrame = 0;
    for (const write of chartWriters) write(shown);
  }

  function draw() {
    frame = 0;
    if (drawn === received || isHidden()) return;
    drawn = received;
    shown = {
      monitorData: { ...store.getAllMonitorData() },
      lastMonitorData: { ...store.getLatestMonitorData() },
    };
    for (const write of writers) write(shown);
    for (const watcher of watchers) watcher();
    if (!chartFrame && chartWriters.size) chartFrame = requestAnimationFrame(drawCharts);
  }

  // Asks for a frame when there is something new to show and a screen to
  // show it on.
  function schedule() {
    if (!frame && drawn !== received && !isHidden()) frame = requestAnimationFrame(draw);
  }

  return {
    // One data event; returns whether it carried a metric list.
    receive(payload) {
      if (!store.addMonitorData(payload)) return false;
      received += 1;
      schedule();
      return true;
    },
    schedule,
    stop() {
      cancelAnimationFrame(frame);
      cancelAnimationFrame(chartFrame);
      frame = 0;
      chartFrame = 0;
    },
    shown: () => shown,
    subscribe(watcher) {
      watchers.add(watcher);
      return () => watchers.delete(watcher);
    },
    // `write(shown)` is called at once, then in every frame that brings new
    // data (`chart`: in the frame after it) until removed.
    addWriter(write, chart = false) {
      const into = chart ? chartWriters : writers;
      write(shown);
      into.add(write);
      return () => into.delete(write);
    },
  };
}
