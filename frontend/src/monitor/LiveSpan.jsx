import { useCallback, useRef } from 'react';
import { useLiveWriter } from './MonitorContext';

// Keeps the single text node of `element` at `text`, written only when it
// differs.
function writeText(element, text) {
  const node = element.firstChild;
  if (!node) element.textContent = text;
  else if (node.data !== text) node.data = text;
}

// A span whose text follows `text(data)` of the shown monitor data. React
// renders the span once and never its content: the text node is ours.
export function LiveSpan({ text, ...props }) {
  const span = useRef(null);
  useLiveWriter(useCallback((data) => writeText(span.current, text(data)), [text]));
  return <span ref={span} {...props} />;
}
