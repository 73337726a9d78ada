import { createContext, useContext, useEffect, useState, useSyncExternalStore } from 'react';
import { App } from 'antd';
import { EventsOff, EventsOn } from '../bridge';
import { metricStore } from '../store/metricStore';
import { alertNotice } from './alertNotice';

const MonitorContext = createContext(null);

const dataEvent = 'updateMonitorDataList';
const alertEvent = 'AlertNotify';

function snapshot() {
  return {
    monitorData: { ...metricStore.getAllMonitorData() },
    lastMonitorData: { ...metricStore.getLatestMonitorData() },
  };
}

// The published copies and who watches them. The context carries this object,
// which never changes, so a data event re-renders only the components whose
// selected part changed, not every component under the provider.
function createPublisher() {
  let current = { monitorData: {}, lastMonitorData: {} };
  const listeners = new Set();
  return {
    get: () => current,
    publish(next) {
      current = next;
      for (const listener of listeners) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export function MonitorProvider({ children }) {
  const [publisher] = useState(createPublisher);
  const { notification: notice } = App.useApp();

  useEffect(() => {
    // The six collectors of one run report within a few milliseconds of each
    // other: the store takes every event at once, the views are given one
    // fresh copy per display frame rather than six re-renders in a row.
    let frame = 0;
    const publish = () => {
      frame = 0;
      publisher.publish(snapshot());
    };
    EventsOn(dataEvent, (payload) => {
      if (metricStore.addMonitorData(payload) && !frame) frame = requestAnimationFrame(publish);
    });
    EventsOn(alertEvent, (rule, metric) => {
      notice.warning({ ...alertNotice(rule, metric), duration: 5, placement: 'topRight' });
    });
    return () => {
      cancelAnimationFrame(frame);
      EventsOff(dataEvent, alertEvent);
    };
  }, [notice, publisher]);

  return <MonitorContext.Provider value={publisher}>{children}</MonitorContext.Provider>;
}

function usePublisher() {
  const publisher = useContext(MonitorContext);
  if (!publisher) throw new Error('useMonitor must be used within a MonitorProvider');
  return publisher;
}

// A part of the monitor data; the component re-renders only when that part
// changes (compared with Object.is). `select` must return a value held in the
// data or a primitive, never a fresh object.
export function useMonitorSelector(select) {
  const publisher = usePublisher();
  return useSyncExternalStore(publisher.subscribe, () => select(publisher.get()));
}

export function useMonitor() {
  const publisher = usePublisher();
  return useSyncExternalStore(publisher.subscribe, publisher.get);
}

// The latest content and the history of one metric name.
export const useLatest = (name) => useMonitorSelector((data) => data.lastMonitorData[name]);
export const useHistory = (name) => useMonitorSelector((data) => data.monitorData[name]);
