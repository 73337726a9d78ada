import { createContext, useContext, useEffect, useMemo, useState } from 'react';
import { ConfigProvider, theme as antdTheme } from 'antd';
import { EventsOn } from '../bridge';
import { loadTheme, themePalettes } from './theme';

const ThemeContext = createContext(null);

// Button texts are shown as written: no blank put between two CJK characters.
const buttonSettings = { autoInsertSpace: false };

export function ThemeProvider({ children }) {
  const [currentTheme, setCurrentTheme] = useState(loadTheme);

  // The settings page announces a theme choice; it applies at once and is
  // stored only when the settings are saved.
  useEffect(
    () =>
      EventsOn('theme-change', (next) => {
        if (next === 'dark' || next === 'light') setCurrentTheme(next);
      }),
    [],
  );

  const value = useMemo(
    () => ({
      currentTheme,
      themeVariables: themePalettes[currentTheme],
      isDark: currentTheme === 'dark',
      setCurrentTheme,
    }),
    [currentTheme],
  );

  // The components' rules come from the library's static sheet (main.jsx);
  // only the theme's custom properties are set while the page runs.
  const algorithm = currentTheme === 'dark' ? antdTheme.darkAlgorithm : antdTheme.defaultAlgorithm;
  return (
    <ThemeContext.Provider value={value}>
      <ConfigProvider theme={{ zeroRuntime: true, algorithm }} button={buttonSettings}>
        {children}
      </ConfigProvider>
    </ThemeContext.Provider>
  );
}

export function useTheme() {
  const context = useContext(ThemeContext);
  if (!context) throw new Error('useTheme must be used within a ThemeProvider');
  return context;
}
