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
    EventsOn(dataEvent, (payload) => {
      if (metricStore.addMonitorData(payload)) setData(snapshot());
    });
    EventsOn(alertEvent, (rule, metric) => {
      notice.warning({ ...alertNotice(rule, metric), duration: 5, placement: 'topRight' });
    });
    return () => EventsOff(dataEvent, alertEvent);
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
