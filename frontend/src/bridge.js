// The only module that touches window.corvanta, the surface the window shell
// inserts before the page's own script. Everything else imports from here, so
// the page runs the same in the real window and under a stand-in bridge.

function shell() {
  const bridge = window.corvanta;
  if (!bridge) throw new Error('corvanta bridge is not available');
  return bridge;
}

function call(method, ...args) {
  try {
    return Promise.resolve(shell().App[method](...args));
  } catch (err) {
    return Promise.reject(err);
  }
}

export const GetSysInfo = () => call('GetSysInfo');
export const GetConfig = () => call('GetConfig');
export const SaveConfig = (setting) => call('SaveConfig', setting);
export const GetNotifyConfig = () => call('GetNotifyConfig');
export const SaveNotifyConfig = (notify) => call('SaveNotifyConfig', notify);
export const GetAlerts = () => call('GetAlerts');
export const SaveAlert = (alertList, notifyType) => call('SaveAlert', alertList, notifyType);

// Subscribes with no call limit; returns the unsubscribe function.
export function EventsOn(name, callback) {
  return shell().events.on(name, callback, -1);
}

// Removes every listener of the names, the back end's included.
export function EventsOff(name, ...moreNames) {
  shell().events.off(name, ...moreNames);
}

export function EventsEmit(name, ...items) {
  shell().events.emit(name, ...items);
}

// A rejected call's reason is the error text; keep it as the shell gave it.
export function errorText(reason) {
  if (reason instanceof Error) return reason.message;
  return String(reason);
}
