import { Layout, Tabs, theme } from 'antd';

// The tab bar at the top of the monitoring and alert pages; the window can be
// dragged by it.
export default function HeaderBar({ items, activeKey, onChange }) {
  const { token } = theme.useToken();
  return (
    <Layout.Header className="drag-region" style={{ padding: '0 20px', background: token.colorBgContainer }}>
      <Tabs size="large" items={items} activeKey={activeKey} onChange={onChange} />
    </Layout.Header>
  );
}
