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

const isHidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';

export function createMonitorHub(store) {
  // What the views show: fresh shallow copies of the store's maps, made in
  // the frame, so nothing reads a map the next event is changing.
  let shown = { monitorData: {}, lastMonitorData: {} };
  let received = 0;
  let drawn = 0;
  let frame = 0;
  const watchers = new Set();
  const writers = new Set();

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
      frame = 0;
    },
    shown: () => shown,
    subscribe(watcher) {
      watchers.add(watcher);
      return () => watchers.delete(watcher);
    },
    // `write(shown)` is called at once, then in every frame until removed.
    addWriter(write) {
      write(shown);
      writers.add(write);
      return () => writers.delete(write);
    },
  };
}
