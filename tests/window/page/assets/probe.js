// Drives the bridge from inside the real window and reports every outcome
// back through App.Report, which the probe program prints on stdout.
(async function () {
  const c = window.corvanta;
  if (!c || !c.App || !c.App.Report) return;  // carried by a program without the probe object
  const report = (what, value) => c.App.Report(what, JSON.stringify(value === undefined ? null : value));
  try {
    const head = Array.from(document.head.children).slice(0, 3).map((e) => e.tagName);
    await report('head', head);
    await report('theme', localStorage.getItem('dashboard-theme'));
    localStorage.setItem('dashboard-theme', 'light');

    const missing = await fetch('/assets/prob.js');
    await report('missing', [missing.status, (await missing.text()).length]);

    c.events.on('probe-ping', (...items) => { report('event', items); }, 1);
    await report('call', await c.App.Echo({ TEXT: 'hi', unknown: [1] }));
    try {
      await c.App.Echo('not a record');
      await report('reject', 'resolved');
    } catch (reason) {
      await report('reject', reason);
    }
    await c.App.Ready();
    c.events.emit('probe-back', { n: 1 }, 2);

    // Navigation away from the program's own origin is refused.
    setTimeout(() => report('stayed', location.href), 1500);
    location.href = 'http://127.0.0.1:9/elsewhere';
  } catch (err) {
    report('failure', String(err));
  }
})();
