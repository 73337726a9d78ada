import { useState } from 'react';
import { Layout } from 'antd';
import HeaderBar from '../components/HeaderBar';
import { KeptProcessTable } from '../components/ProcessTable';
import OverviewView from '../views/OverviewView';
import CpuView from '../views/CpuView';
import MemoryView from '../views/MemoryView';
import NetworkView from '../views/NetworkView';
import DiskView from '../views/DiskView';

const tabs = [
  { key: 'overview', label: '总览', View: OverviewView },
  { key: 'cpu', label: 'CPU', View: CpuView },
  { key: 'memory', label: '内存', View: MemoryView },
  { key: 'network', label: '网络', View: NetworkView },
  { key: 'disk', label: '磁盘', View: DiskView },
];

const tabItems = tabs.map(({ key, label }) => ({ key, label }));

export default function MonitorPage() {
  const [active, setActive] = useState(tabs[0].key);
  const { View } = tabs.find((tab) => tab.key === active);
  return (
    <>
      <KeptProcessTable />
      <HeaderBar items={tabItems} activeKey={active} onChange={setActive} />
      <Layout.Content id="layout_main" className="content-area" style={{ padding: '8px 12px', overflowY: 'scroll' }}>
        <View key={active} />
      </Layout.Content>
    </>
  );
}
