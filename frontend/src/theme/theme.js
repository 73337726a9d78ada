export const themeStorageKey = 'dashboard-theme';

// Entries 0 and 1 serve the CPU and memory charts, 2 and 3 upload and download.
export const themePalettes = {
  dark: [
    { background: 'linear-gradient(-90deg, #90eade 0%, #1b5e20 100%)', border: '#22CBCB' },
    { background: 'linear-gradient(-90deg, #799ec8 0%, #799ec8 100%)', border: '#86bced' },
    { background: 'linear-gradient(-90deg, #e98240 0%, #e98240 100%)', border: '#e97b35' },
    { background: 'linear-gradient(-90deg, #c13a36 0%, #c13a36 100%)', border: '#c13a36' },
  ],
  light: [
    { background: 'linear-gradient(-90deg, #90eade 0%, #1b5e20 100%)', border: '#247066' },
    { background: 'linear-gradient(-90deg, #799ec8 0%, #799ec8 100%)', border: '#215083' },
    { background: 'linear-gradient(-90deg, #799ec8 0%, #215083 100%)', border: '#215083' },
    { background: 'linear-gradient(-90deg, #799ec8 0%, #dd524c 100%)', border: '#c13a36' },
  ],
};

export function loadTheme() {
  try {
    const stored = window.localStorage.getItem(themeStorageKey);
    return stored === 'dark' || stored === 'light' ? stored : 'dark';
  } catch {
    return 'dark';
  }
}

export function saveTheme(theme) {
  try {
    window.localStorage.setItem(themeStorageKey, theme);
  } catch (err) {
    console.warn('Failed to save theme to localStorage:', err);
  }
}
