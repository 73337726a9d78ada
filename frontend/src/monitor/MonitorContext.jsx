import { createContext, useContext, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import { App } from 'antd';
import { EventsOn } from '../bridge';
import { metricStore } from '../store/metricStore';
import { alertNotice } from './alertNotice';
import { createMonitorHub } from './monitorHub';

const MonitorContext = createContext(null);

const dataEvent = 'updateMonitorDataList';
const alertEvent = 'AlertNotify';

// The page listens for data from the moment its script runs, before the
// first render: a collection run that arrives while the first render is under
// way is then drawn as soon as the render is done, instead of being lost to a
// listener that would only exist after it. What came before is not replayed:
// the shell keeps nothing for a page that was not listening.
let feed = null;

// Starts listening, once per page load; returns the hub the events feed.
export function listenForMonitorData() {
  if (!feed) {
    const hub = createMonitorHub(metricStore);
    const off = EventsOn(dataEvent, (payload) => hub.receive(payload));
    // The page can start hidden (its window not mapped yet, or minimised),
    // and a run that comes while hidden waits for the frame that showing it
    // brings: listen for that from the start as well, or a page shown before
    // its first render is done would wait for the next run.
    document.addEventListener('visibilitychange', hub.schedule);
    feed = {
      hub,
      off() {
        off();
        document.removeEventListener('visibilitychange', hub.schedule);
        hub.stop();
      },
    };
  }
  return feed.hub;
}

function stopListening(hub) {
  if (feed?.hub !== hub) return;
  feed.off();
  feed = null;
}

// The context carries the hub, which never changes, so a data event reaches
// only the parts that follow the data, not every component under the provider.
export function MonitorProvider({ children }) {
  const [hub] = useState(listenForMonitorData);
  const { notification: notice } = App.useApp();

  useEffect(() => {
    const offAlerts = EventsOn(alertEvent, (rule, metric) => {
      notice.warning({ ...alertNotice(rule, metric), duration: 5, placement: 'topRight' });
    });
    return offAlerts;
  }, [notice]);

  useEffect(() => () => stopListening(hub), [hub]);

  return <MonitorContext.Provider value={hub}>{children}</MonitorContext.Provider>;
}

function useHub() {
  const hub = useContext(MonitorContext);
  if (!hub) throw new Error('useMonitor must be used within a MonitorProvider');
  return hub;
}

const unset = Symbol('unset');

// A part of the monitor data; the component re-renders only when that part
// changes, as `isEqual` tells (by default Object.is: `select` must then
// return a value held in the data or a primitive, never a fresh object).
export function useMonitorSelector(select, isEqual = Object.is) {
  const hub = useHub();
  const last = useRef(unset);
  return useSyncExternalStore(hub.subscribe, () => {
    const next = select(hub.shown());
    if (last.current !== unset && isEqual(last.current, next)) return last.current;
    last.current = next;
    return next;
  });
}

export function useMonitor() {
  const hub = useHub();
  return useSyncExternalStore(hub.subscribe, hub.shown);
}

// The latest content and the history of one metric name.
export const useLatest = (name) => useMonitorSelector((data) => data.lastMonitorData[name]);
export const useHistory = (name) => useMonitorSelector((data) => data.monitorData[name]);

// Calls `write(data)` with the shown monitor data when the component is laid
// out and then in every display frame that brings new data, outside React:
// for parts that put the data straight into DOM nodes or canvases of their
// own. `write` should keep its identity (useCallback); a new one replaces the
// old and is called at once.
export function useLiveWriter(write) {
  const hub = useHub();
  useLayoutEffect(() => hub.addWriter(write), [hub, write]);
}
