// Corvanta bridge, part 1 of 2: the transport between the page and the back
// end. Messages go out as JSON texts through the WebKit message handler
// "corvanta"; replies and events come back through settle() and events(),
// which the back end calls with JSON texts passed as data.
(function () {
  'use strict';
  if (window.corvanta) return;
  const pending = new Map();
  let nextId = 0;

  function post(message) {
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (!handlers || !handlers.corvanta) throw new Error('the Corvanta window is not available');
    handlers.corvanta.postMessage(JSON.stringify(message));
  }

  const ipc = {
    // Calls a bound method; the promise resolves with the decoded result or
    // rejects with the back end's error text.
    call(method, args) {
      return new Promise((resolve, reject) => {
        const id = ++nextId;
        pending.set(id, { resolve, reject });
        try {
          post({ type: 'call', id, method, args });
        } catch (err) {
          pending.delete(id);
          reject(err instanceof Error ? err.message : String(err));
        }
      });
    },
    send(message) {
      post(message);
    },
    settle(id, ok, payload) {
      const entry = pending.get(id);
      if (!entry) return;
      pending.delete(id);
      if (!ok) {
        entry.reject(payload);
        return;
      }
      let value;
      try {
        value = JSON.parse(payload);
      } catch (err) {
        entry.reject('invalid result: ' + err.message);
        return;
      }
      entry.resolve(value);
    },
    // Replaced by the runtime with its dispatcher.
    onEvent: null,
    // One delivery: [[name, items], ...] in emit order, parsed once. Each
    // event is dispatched in turn, as if it had come alone, so it reaches
    // only the listeners there at its turn.
    events(batch) {
      const list = JSON.parse(batch);
      for (let i = 0; i < list.length; i++) {
        if (ipc.onEvent) ipc.onEvent(list[i][0], list[i][1]);
      }
    },
  };

  const root = Object.defineProperty({}, '_ipc', { value: ipc });
  Object.defineProperty(window, 'corvanta', { value: root, enumerable: true });
})();
