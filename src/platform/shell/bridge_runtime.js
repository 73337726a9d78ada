// Corvanta bridge, part 2 of 2: what the page uses.
//   window.corvanta.<Object>.<Method>(...args)  -> Promise
//   window.corvanta.events.on(name, callback, maxCalls = -1) -> unsubscribe
//   window.corvanta.events.off(name, ...moreNames)
//   window.corvanta.events.emit(name, ...items)
// Listeners run newest first, with the event's items as separate arguments.
// A listener with maxCalls > 0 is removed after that many calls. When a name
// loses its last page listener (off, an unsubscribe, a spent budget), the
// back end's listeners of that name are removed too. Elements whose own
// style sets `--corvanta-drag: drag` move the window when pressed.
(function (objectName, methods) {
  'use strict';
  const root = window.corvanta;
  const ipc = root._ipc;
  const listeners = new Map();  // name -> [{callback, remaining, removed}], newest first

  function forget(name) {
    listeners.delete(name);
    try {
      ipc.send({ type: 'off', names: [name] });
    } catch (err) {
      console.error(err);
    }
  }

  function removeListener(name, listener) {
    if (listener.removed) return;
    listener.removed = true;
    const list = listeners.get(name);
    if (!list) return;
    const index = list.indexOf(listener);
    if (index >= 0) list.splice(index, 1);
    if (list.length === 0) forget(name);
  }

  function on(name, callback, maxCalls = -1) {
    const listener = { callback, remaining: maxCalls > 0 ? maxCalls : -1, removed: false };
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).unshift(listener);
    return () => removeListener(name, listener);
  }

  function off(name, ...moreNames) {
    const names = [name, ...moreNames];
    for (const n of names) {
      for (const l of listeners.get(n) || []) l.removed = true;
      listeners.delete(n);
    }
    ipc.send({ type: 'off', names });
  }

  function dispatch(name, items) {
    const list = listeners.get(name);
    if (!list) return;
    for (const listener of list.slice()) {
      if (listener.removed) continue;
      if (listener.remaining > 0 && --listener.remaining === 0) removeListener(name, listener);
      try {
        listener.callback(...items);
      } catch (err) {
        console.error(err);
      }
    }
  }

  function emit(name, ...items) {
    dispatch(name, items);
    ipc.send({ type: 'emit', name, items });
  }

  ipc.onEvent = dispatch;

  const object = {};
  for (const method of methods) object[method] = (...args) => ipc.call(method, args);
  Object.defineProperty(root, objectName, { value: Object.freeze(object), enumerable: true });
  Object.defineProperty(root, 'events', { value: Object.freeze({ on, off, emit }), enumerable: true });

  // The drag style is not inherited, so a press moves the window only when
  // it lands on the marked element itself and its controls stay clickable.
  try {
    CSS.registerProperty({ name: '--corvanta-drag', syntax: '*', inherits: false });
  } catch (err) {
    // Already registered, or an engine without registerProperty.
  }
  window.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    const style = window.getComputedStyle(event.target);
    if (style.getPropertyValue('--corvanta-drag').trim() !== 'drag') return;
    event.preventDefault();
    try {
      ipc.send({ type: 'drag' });
    } catch (err) {
      console.error(err);
    }
  }, true);
})
