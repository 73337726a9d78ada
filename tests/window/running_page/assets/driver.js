// Makes the page calls the running-system window test asks for, one at a
// time, and reports each outcome through App.Report. It also listens to the
// data events, as the dashboard does, and shows how many arrived.
(async function () {
  const c = window.corvanta;
  if (!c || !c.App || !c.App.NextCommand) return;
  let received = 0;
  c.events.on('updateMonitorDataList', () => {
    received += 1;
    document.getElementById('events').textContent = 'updateMonitorDataList: ' + received;
  });
  for (;;) {
    let command;
    try {
      command = await c.App.NextCommand();
    } catch (err) {
      continue;
    }
    if (!command) continue;
    const { id, method, args } = JSON.parse(command);
    let outcome;
    try {
      outcome = { result: await c.App[method](...args) };
    } catch (reason) {
      outcome = { error: String(reason && reason.message ? reason.message : reason) };
    }
    await c.App.Report(String(id), JSON.stringify(outcome === undefined ? null : outcome));
  }
})();
