import { Canvas } from '@antv/g-lite';
import { Renderer as CanvasRenderer } from '@antv/g-canvas';

// The chart library memoises parsed paths, colours and fonts in process-wide
// maps that only a canvas teardown empties. A live chart's area path differs
// with every sample, so on a page that stays open those maps would grow
// without end (about half a megabyte a second on the overview). Building and
// tearing down a throwaway canvas every so many chart updates empties them;
// the live charts simply fill them again.
const updatesPerSweep = 40;
let updates = 0;

export function noteChartUpdate() {
  updates += 1;
  if (updates < updatesPerSweep) return;
  updates = 0;
  const canvas = new Canvas({
    container: document.createElement('div'),
    width: 1,
    height: 1,
    renderer: new CanvasRenderer({ enableAutoRendering: false }),
  });
  canvas.destroy();
}
