import { useEffect, useState } from 'react';
import { useMonitorSelector } from '../monitor/MonitorContext';
import StyleKeeper from './StyleKeeper';

const hasFigures = (data) => Object.keys(data.lastMonitorData).length > 0;

// How long the kept instances wait for the first figures before they are
// mounted anyway (collection stopped by an interval of 0, or a very slow start).
const keeperFallbackMs = 5000;

// The kept instances are work the first figures need not wait for: rendering
// them and generating their styles lengthens the page's first render, and the
// page hears no data until that render is over. They are mounted in the frame
// after the first figures were drawn, or after a while without any. A switch
// made before then builds its styles as it would without them.
export default function LateStyleKeeper() {
  const live = useMonitorSelector(hasFigures);
  const [due, setDue] = useState(false);
  useEffect(() => {
    if (due) return undefined;
    if (!live) {
      const timer = setTimeout(() => setDue(true), keeperFallbackMs);
      return () => clearTimeout(timer);
    }
    const frame = requestAnimationFrame(() => setDue(true));
    return () => cancelAnimationFrame(frame);
  }, [live, due]);
  return due ? <StyleKeeper /> : null;
}
