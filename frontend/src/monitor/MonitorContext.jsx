import { createContext, useContext, useEffect, useState } from 'react';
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

export function MonitorProvider({ children }) {
  const [data, setData] = useState({ monitorData: {}, lastMonitorData: {} });
  const { notification: notice } = App.useApp();

  useEffect(() => {
    // The six collectors of one run report within a few milliseconds of each
    // other: the store takes every event at once, the views are given one
    // fresh copy per display frame rather than six re-renders in a row.
    let frame = 0;
    const publish = () => {
      frame = 0;
      setData(snapshot());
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
  }, [notice]);

  return (
    <MonitorContext.Provider value={data}>
      {children}
    </MonitorContext.Provider>
  );
}

export function useMonitor() {
  const context = useContext(MonitorContext);
  if (!context) throw new Error('useMonitor must be used within a MonitorProvider');
  return context;
}
