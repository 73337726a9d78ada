import { useEffect, useRef } from 'react';

// Whether the component is still shown: answers that arrive after the user
// moved to another page are dropped.
export function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}
