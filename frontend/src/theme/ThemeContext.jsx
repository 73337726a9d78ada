import { createContext, memo, useCallback, useContext, useEffect, useMemo, useState } from 'react';
import { ConfigProvider, theme as antdTheme } from 'antd';
import { EventsOn } from '../bridge';
import { loadTheme, themePalettes } from './theme';
import KeptVariables from './KeptVariables';

const ThemeContext = createContext(null);
const KeepVariablesContext = createContext(() => {});

// Button texts are shown as written: no blank put between two CJK characters.
const buttonSettings = { autoInsertSpace: false };

// The components' rules come from the library's static sheet (main.jsx);
// only the theme's custom properties are set while the page runs. Each theme
// has its properties under a class of its own, and both sets stay in the
// document once KeptThemeVariables is rendered, so a switch of theme changes
// which class the components carry and nothing in the style sheets.
const themeSettings = {
  dark: { zeroRuntime: true, algorithm: antdTheme.darkAlgorithm, cssVar: { key: 'css-var-dark' } },
  light: { zeroRuntime: true, algorithm: antdTheme.defaultAlgorithm, cssVar: { key: 'css-var-light' } },
};

export function ThemeProvider({ children }) {
  const [currentTheme, setCurrentTheme] = useState(loadTheme);
  const [keep, setKeep] = useState(false);
  const keepVariables = useCallback(() => setKeep(true), []);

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

  return (
    <ThemeContext.Provider value={value}>
      {/* Beside the page's provider, not in it: a theme switch leaves them be. */}
      {keep && <KeptThemeVariables />}
      <KeepVariablesContext.Provider value={keepVariables}>
        <ConfigProvider theme={themeSettings[currentTheme]} button={buttonSettings}>
          {children}
        </ConfigProvider>
      </KeepVariablesContext.Provider>
    </ThemeContext.Provider>
  );
}

// Every component's custom properties in both themes (KeptVariables).
const KeptThemeVariables = memo(function KeptThemeVariables() {
  return Object.entries(themeSettings).map(([name, settings]) => (
    <ConfigProvider key={name} theme={settings}>
      <KeptVariables />
    </ConfigProvider>
  ));
});

// Asks for every component's custom properties to be kept from now on.
export const useKeepVariables = () => useContext(KeepVariablesContext);

export function useTheme() {
  const context = useContext(ThemeContext);
  if (!context) throw new Error('useTheme must be used within a ThemeProvider');
  return context;
}
