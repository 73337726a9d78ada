import { area, curveLinear, curveMonotoneX, line } from '@antv/vendor/d3-shape';
import { Linear } from '@antv/scale';

// A quick path for a time chart whose axes and scales do not move with the
// data (a fixed y range, or no axes at all): the chart library re-runs its
// whole layout for every new sample, which on the overview's four small charts
// cost most of the page's CPU time. Here only the area and line paths get new
// outlines, computed the way the library computes them, and the canvas redraws.
//
// `prepare` checks itself against what the library has just drawn: if the
// outlines it computes for the same data differ in any way, it returns null and
// the chart keeps the library's full path.
export function prepareQuickSeries(g2chart, data, { smooth, fixedY }) {
  const view = g2chart.getContext()?.views?.[0];
  const canvas = g2chart.getContext()?.canvas;
  if (!view?.coordinate || !canvas) return null;
  const elements = canvas.document.getElementsByClassName('element');
  const areaNode = elements.find((node) => node.markType === 'area');
  const lineNode = elements.find((node) => node.markType === 'line');
  if (!areaNode || !lineNode || areaNode.nodeName !== 'path' || lineNode.nodeName !== 'path') return null;
  const curve = smooth ? curveMonotoneX : curveLinear;
  const coordinate = view.coordinate;

  function outlines(points) {
    if (points.length < 2) return null;
    const first = +points[0].time;
    const span = +points[points.length - 1].time - first;
    if (!(span > 0)) return null;
    let top = 0;
    let bottom = 0;
    for (const p of points) {
      if (!Number.isFinite(p.value)) return null;
      top = Math.max(top, p.value);
      bottom = Math.min(bottom, p.value);
    }
    const y = fixedY
      ? new Linear({ domain: fixedY, range: [1, 0] })
      : new Linear({ domain: [bottom, top], range: [1, 0], nice: true });
    const upper = points.map((p) => coordinate.map([(+p.time - first) / span, y.map(p.value)]));
    const lower = points.map((p) => coordinate.map([(+p.time - first) / span, y.map(0)]));
    return {
      area: area().x((_, i) => upper[i][0]).y1((_, i) => upper[i][1]).y0((_, i) => lower[i][1]).curve(curve)(upper),
      line: line().x((p) => p[0]).y((p) => p[1]).curve(curve)(upper),
    };
  }

  const same = (a, b) => String(a) === String(b);
  const check = outlines(data);
  if (!check || !same(check.area, areaNode.style.d) || !same(check.line, lineNode.style.d)) return null;

  // Returns whether the new data was drawn; when not, the caller takes the
  // library's full path.
  return function draw(next) {
    const paths = outlines(next);
    if (!paths) return false;
    areaNode.style.d = paths.area;
    lineNode.style.d = paths.line;
    return true;
  };
}
