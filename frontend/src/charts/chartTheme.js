// The charts' own look in the page's two themes: axis labels and grid lines in
// the text colour at low opacity, columns in the theme's first series colour,
// and a tooltip that matches the component library's popups.
export const chartThemes = {
  dark: {
    label: 'rgba(255, 255, 255, 0.45)',
    grid: 'rgba(255, 255, 255, 0.25)',
    column: '#1783FF',
    crosshair: 'rgba(255, 255, 255, 0.25)',
    tooltip: { background: '#1f1f1f', color: '#A6A6A6', shadow: '0 6px 16px rgba(0, 0, 0, 0.48)' },
  },
  light: {
    label: 'rgba(29, 33, 41, 0.45)',
    grid: 'rgba(29, 33, 41, 0.1)',
    column: '#1783FF',
    crosshair: 'rgba(29, 33, 41, 0.25)',
    tooltip: { background: '#ffffff', color: 'rgba(0, 0, 0, 0.65)', shadow: '0 6px 16px rgba(0, 0, 0, 0.12)' },
  },
};

export const chartFont = '12px sans-serif';
