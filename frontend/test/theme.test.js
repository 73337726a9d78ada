import { afterEach, describe, expect, it, vi } from 'vitest';
import { loadTheme, saveTheme } from '../src/theme/theme';

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe('stored theme', () => {
  it.each([
    [null, 'dark'],
    ['', 'dark'],
    ['light', 'light'],
    ['dark', 'dark'],
    ['blue', 'dark'],
  ])('stored %s loads as %s', (stored, expected) => {
    if (stored !== null) localStorage.setItem('dashboard-theme', stored);
    expect(loadTheme()).toBe(expected);
  });

  it('falls back to dark when storage cannot be read, and only warns when it cannot be written', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(loadTheme()).toBe('dark');
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(() => saveTheme('light')).not.toThrow();
    expect(warn).toHaveBeenCalledWith('Failed to save theme to localStorage:', expect.any(Error));
  });
});
