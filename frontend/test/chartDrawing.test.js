import { describe, expect, it } from 'vitest';
import { canvasFill, gradientLine, parseLinearGradient, withAlpha } from '../src/charts/gradient';
import { compactNumber, niceRange } from '../src/charts/scales';
import { themePalettes } from '../src/theme/theme';

// A canvas context that records the gradients made on it.
function recordingContext() {
  return {
    createLinearGradient: (...line) => {
      const gradient = { line, stops: [] };
      gradient.addColorStop = (offset, colour) => gradient.stops.push([offset, colour]);
      return gradient;
    },
  };
}

describe('palette gradients on the canvas', () => {
  it('reads every palette background as a horizontal gradient', () => {
    for (const entry of [...themePalettes.dark, ...themePalettes.light]) {
      const gradient = parseLinearGradient(entry.background);
      expect(gradient.angle, entry.background).toBe(-90);
      expect(gradient.stops.map(([offset]) => offset)).toEqual([0, 1]);
    }
    expect(parseLinearGradient('red')).toBeNull();
  });

  it('runs the way the CSS angle points: -90deg puts 0 % at the right edge', () => {
    const box = { left: 10, top: 20, width: 200, height: 100 };
    const fill = canvasFill(recordingContext(), 'linear-gradient(-90deg, #799ec8 0%, #dd524c 100%)', box);
    // From the right edge to the left edge, level all the way.
    expect(fill.line).toEqual([210, 70, 10, 70]);
    expect(fill.stops).toEqual([
      [0, '#799ec8'],
      [1, '#dd524c'],
    ]);
  });

  it('places the gradient line of other angles as CSS does', () => {
    const close = (line) => line.map((v) => Math.round(v * 1000) / 1000 + 0);
    const cases = [
      [90, [0, 50, 200, 50]],
      [0, [100, 100, 100, 0]],
      [180, [100, 0, 100, 100]],
      [-90, [200, 50, 0, 50]],
    ];
    for (const [angle, line] of cases) expect(close(gradientLine(angle, 0, 0, 200, 100)), `${angle}deg`).toEqual(line);
  });

  it('applies the fill opacity to every stop and to plain colours', () => {
    const fill = canvasFill(recordingContext(), 'linear-gradient(-90deg, #e98240 0%, #fff 100%)', { left: 0, top: 0, width: 1, height: 1 }, 0.6);
    expect(fill.stops).toEqual([
      [0, 'rgba(233, 130, 64, 0.6)'],
      [1, 'rgba(255, 255, 255, 0.6)'],
    ]);
    expect(canvasFill(recordingContext(), '#c13a36', {}, 0.6)).toBe('rgba(193, 58, 54, 0.6)');
    expect(withAlpha('red', 0.6)).toBe('red');
    expect(withAlpha('#c13a36', 1)).toBe('#c13a36');
  });
});

describe('rate chart scale', () => {
  it('widens the data range from 0 to a round top', () => {
    const cases = [
      [0, 873, [0, 1000]],
      [120, 1234567, [0, 1400000]],
      [0.2, 0.98, [0, 1]],
      [0, 0, [0, 1]],
      [null, null, [0, 1]],
      [5, 5, [0, 5]],
    ];
    for (const [min, max, range] of cases) expect(niceRange(min, max), `${min}..${max}`).toEqual(range);
  });

  it('labels large rates compactly', () => {
    expect([0, 950, 1500, 2000000, 0.25, 1e9].map(compactNumber)).toEqual(['0', '950', '1.5k', '2M', '0.25', '1G']);
  });
});
