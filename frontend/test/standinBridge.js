import { act } from '@testing-library/react';

// A stand-in for the shell's event surface: one listener per name is enough
// for these tests. Returns a function that delivers an event as the shell
// would, inside React's act().
export function installBridge() {
  const listeners = {};
  window.corvanta = {
    App: {},
    events: {
      on: (name, callback) => {
        listeners[name] = callback;
        return () => delete listeners[name];
      },
      off: (...names) => names.forEach((name) => delete listeners[name]),
      emit: () => {},
    },
  };
  const now = (name, ...items) => listeners[name]?.(...items);
  const emit = (name, ...items) => act(() => now(name, ...items));
  emit.now = now;
  return emit;
}
