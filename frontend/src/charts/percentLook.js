// The CPU and memory charts: 0-100 % in their palette entry (line in its
// border colour, area in its background at the usual area opacity), the
// tooltip value as a percentage.
export function percentLook(palette, { smooth, showAxis }) {
  return {
    stroke: palette.border,
    background: palette.background,
    fillAlpha: 0.85,
    smooth,
    percent: true,
    showX: showAxis,
    showY: true,
    tooltipValue: (y) => `${y}%`,
  };
}
