// The y range of a rate chart: from 0 (the area's base) or a lower value up
// to the data's top, both widened to a multiple of a round step (1, 2 or 5
// times a power of ten) so the axis ends on a tick.
export function niceRange(min, max, count = 5) {
  let low = Math.min(0, Number.isFinite(min) ? min : 0);
  let high = Math.max(0, Number.isFinite(max) ? max : 0);
  if (high === low) return [low, low + 1];
  const rough = (high - low) / count;
  const power = 10 ** Math.floor(Math.log10(rough));
  const error = rough / power;
  const step = power * (error >= 7.07 ? 10 : error >= 3.16 ? 5 : error >= 1.41 ? 2 : 1);
  low = Math.floor(low / step) * step;
  high = Math.ceil(high / step) * step;
  // Undo the float noise of the multiplication (0.30000000000000004).
  return [Number(low.toPrecision(12)), Number(high.toPrecision(12))];
}

const suffixes = ['', 'k', 'M', 'G', 'T', 'P', 'E'];

// An axis label that stays narrow for rates in the millions: 950, 1.5k, 20M.
export function compactNumber(value) {
  if (!Number.isFinite(value)) return '';
  let scaled = value;
  let i = 0;
  while (Math.abs(scaled) >= 1000 && i < suffixes.length - 1) {
    scaled /= 1000;
    i += 1;
  }
  return `${Number(scaled.toPrecision(3))}${suffixes[i]}`;
}
