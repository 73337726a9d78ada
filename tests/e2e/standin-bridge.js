// Installed before the page loads: a stand-in for the window shell's bridge
// with exactly its surface (window.corvanta.App and window.corvanta.events).
// The tests steer it through window.__standin: the answers of the seven calls
// ({resolve}, {reject} or {pending}, answered later through `waiting`), the
// calls received, and the events the page emitted.
(() => {
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const standin = {
    calls: [],
    emitted: [],
    waiting: [],
    answers: {
      GetSysInfo: { resolve: null },
      GetConfig: { resolve: { enable_log: true, frequency: 1 } },
      SaveConfig: { resolve: null },
      GetNotifyConfig: {
        resolve: {
          local_timeout: 5,
          email_username: '',
          email_password: '',
          email_server: '',
          email_port: 25,
          email_to: '',
          webhook_url: '',
          webhook_timeout: 0,
        },
      },
      SaveNotifyConfig: { resolve: null },
      GetAlerts: { resolve: { notify_type: ['local'], alerts: [] } },
      SaveAlert: { resolve: null },
    },
    listeners: new Map(),
  };

  const methods = Object.keys(standin.answers);
  const App = {};
  for (const method of methods) {
    App[method] = (...args) => {
      // Arguments travel as JSON in the real shell; keep what it would receive.
      standin.calls.push({ method, args: clone(args) });
      const answer = standin.answers[method];
      if (answer.pending) {
        return new Promise((resolve, reject) => standin.waiting.push({ method, resolve, reject }));
      }
      if ('reject' in answer) return Promise.reject(answer.reject);
      return Promise.resolve(clone(answer.resolve));
    };
  }

  const events = {
    on(name, callback, maxCalls = -1) {
      const entry = { callback, left: maxCalls };
      const list = standin.listeners.get(name) ?? [];
      list.push(entry);
      standin.listeners.set(name, list);
      return () => {
        const current = standin.listeners.get(name) ?? [];
        standin.listeners.set(
          name,
          current.filter((e) => e !== entry),
        );
      };
    },
    off(name, ...moreNames) {
      for (const n of [name, ...moreNames]) standin.listeners.delete(n);
    },
    emit(name, ...items) {
      standin.emitted.push({ name, items: clone(items) });
      deliver(name, clone(items));
    },
  };

  // Newest listener first, as the shell delivers; a spent call budget removes it.
  function deliver(name, items) {
    const list = standin.listeners.get(name) ?? [];
    for (const entry of [...list].reverse()) {
      if (entry.left === 0) continue;
      if (entry.left > 0) entry.left -= 1;
      entry.callback(...items);
    }
    standin.listeners.set(
      name,
      (standin.listeners.get(name) ?? []).filter((e) => e.left !== 0),
    );
  }

  // The back end's side: what the shell's emit would hand to the page.
  standin.backendEmit = (name, ...items) => deliver(name, clone(items));
  // What the shell hands over at the end of a collection run: several
  // events in one task, [[name, [items...]], ...], dispatched in order.
  standin.backendEmitBatch = (batch) => {
    for (const [name, items] of batch) deliver(name, clone(items));
  };
  standin.listenerCount = (name) => (standin.listeners.get(name) ?? []).length;

  window.__standin = standin;
  window.corvanta = { App, events };
})();
