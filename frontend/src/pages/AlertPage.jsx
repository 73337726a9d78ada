import { useState } from 'react';
import { Layout } from 'antd';
import HeaderBar from '../components/HeaderBar';
import AlertRulesForm from '../forms/AlertRulesForm';
import NotifySettingsForm from '../forms/NotifySettingsForm';

const tabs = [
  { key: 'rules', label: '设置告警', Form: AlertRulesForm },
  { key: 'notify', label: '告警通知', Form: NotifySettingsForm },
];

const tabItems = tabs.map(({ key, label }) => ({ key, label }));

export default function AlertPage() {
  const [active, setActive] = useState(tabs[0].key);
  const { Form } = tabs.find((tab) => tab.key === active);
  return (
    <>
      <HeaderBar items={tabItems} activeKey={active} onChange={setActive} />
      <Layout.Content className="content-area" style={{ padding: '8px 12px', overflowY: 'auto' }}>
        <Form key={active} />
      </Layout.Content>
    </>
  );
}
