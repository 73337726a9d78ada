// The palettes give their area fills as CSS gradient texts, such as
// "linear-gradient(-90deg, #799ec8 0%, #dd524c 100%)". A canvas needs a
// CanvasGradient with an explicit start and end point, so the CSS geometry is
// redone here: the angle is the direction the gradient runs (0deg up, 90deg
// right, -90deg left), and the gradient line is as long as the box's extent
// along that direction, through the box's centre.

const gradientPattern = /^linear-gradient\(\s*(-?[\d.]+)deg\s*,(.*)\)$/i;
const stopPattern = /^\s*(#[0-9a-f]{3,8}|[a-z]+|rgba?\([^)]*\))\s+(-?[\d.]+)%\s*$/i;

// { angle, stops: [[offset 0..1, colour]] } of a CSS linear-gradient text, or
// null for any other text (a plain colour).
export function parseLinearGradient(text) {
  const match = gradientPattern.exec(String(text).trim());
  if (!match) return null;
  const stops = [];
  for (const part of match[2].split(/,(?![^(]*\))/)) {
    const stop = stopPattern.exec(part);
    if (!stop) return null;
    stops.push([Number(stop[2]) / 100, stop[1]]);
  }
  return stops.length ? { angle: Number(match[1]), stops } : null;
}

// Start and end points of the gradient line of `angle` degrees over a box.
export function gradientLine(angle, left, top, width, height) {
  const radians = (angle * Math.PI) / 180;
  const dx = Math.sin(radians);
  const dy = -Math.cos(radians);
  const half = (Math.abs(width * dx) + Math.abs(height * dy)) / 2;
  const cx = left + width / 2;
  const cy = top + height / 2;
  return [cx - dx * half, cy - dy * half, cx + dx * half, cy + dy * half];
}

// A colour with `alpha` applied: "#rrggbb", "#rgb" or a CSS colour name the
// canvas understands (names and other forms keep their own opacity).
export function withAlpha(colour, alpha) {
  if (alpha >= 1) return colour;
  let hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(colour)?.[1];
  if (!hex) return colour;
  if (hex.length === 3) hex = hex.replace(/./g, (c) => c + c);
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

// The fill for a CSS background text over a box on `ctx`: a CanvasGradient for
// a linear-gradient, else the text as a colour; `alpha` is the fill opacity.
export function canvasFill(ctx, background, box, alpha = 1) {
  const gradient = parseLinearGradient(background);
  if (!gradient) return withAlpha(background, alpha);
  const fill = ctx.createLinearGradient(...gradientLine(gradient.angle, box.left, box.top, box.width, box.height));
  for (const [offset, colour] of gradient.stops) fill.addColorStop(Math.min(1, Math.max(0, offset)), withAlpha(colour, alpha));
  return fill;
}
