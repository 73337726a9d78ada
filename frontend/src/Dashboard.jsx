import { useEffect, useState } from 'react';
import { App as AntApp, Layout, Menu, theme } from 'antd';
import { AlertOutlined, AreaChartOutlined, SettingOutlined } from '@ant-design/icons';
import { ThemeProvider, useKeepVariables } from './theme/ThemeContext';
import { MonitorProvider, useMonitorSelector } from './monitor/MonitorContext';
import MonitorPage from './pages/MonitorPage';
import AlertPage from './pages/AlertPage';
import SettingsPage from './pages/SettingsPage';

const pages = {
  1: MonitorPage,
  2: AlertPage,
  3: SettingsPage,
};

const menuItems = [
  { key: '1', icon: <AreaChartOutlined />, label: '监控大盘' },
  { key: '2', icon: <AlertOutlined />, label: '告警' },
  { key: '3', icon: <SettingOutlined />, label: '设置' },
];

// Colours of the frame's own styles (styles.css), from the current theme.
const frameColors = (token) => ({
  '--chart-label-color': token.colorTextTertiary,
  '--scrollbar-thumb-color': token.colorTextQuaternary,
  '--scrollbar-track-color': token.colorFillQuaternary,
});

const sideBarStyle = { height: '100%' };

// Asked at every data event for the page's life: no list of keys is made.
function hasSample(data) {
  for (const name in data.lastMonitorData) if (Object.hasOwn(data.lastMonitorData, name)) return true;
  return false;
}

// The components' kept custom properties (ThemeContext) are only there to
// spare later switches of tab, page and theme. Made with the page's first
// render, they took the web view long enough that the first sample's figures
// came later, so they are asked for in the frame after the first sample's.
function KeepVariablesAfterFirstSample() {
  const live = useMonitorSelector(hasSample);
  const keepVariables = useKeepVariables();
  useEffect(() => {
    if (!live) return undefined;
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(keepVariables);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [live, keepVariables]);
  return null;
}

function Frame() {
  const [selected, setSelected] = useState('1');
  const { token } = theme.useToken();
  const Page = pages[selected];
  return (
    <div id="app" style={frameColors(token)}>
      <MonitorProvider>
        <KeepVariablesAfterFirstSample />
        <Layout style={{ height: '100vh' }}>
          {/* The bar's height is given, not left to the row's stretch: a
              stretched bar is measured at its content's height on every
              layout of the page, and the web view then repaints the bar's
              empty part and, with it, the bounding box up to whatever changed. */}
          <Layout.Sider theme="light" collapsed collapsible trigger={null} className="drag-region" style={sideBarStyle}>
            <Menu
              mode="inline"
              theme="light"
              style={{ marginTop: 50, borderInlineEnd: 'none' }}
              selectedKeys={[selected]}
              items={menuItems}
              onClick={({ key }) => setSelected(key)}
            />
          </Layout.Sider>
          <Layout>
            {/* A new key per page drops the previous page and every answer it awaited. */}
            <Page key={selected} />
          </Layout>
        </Layout>
      </MonitorProvider>
    </div>
  );
}

export default function Dashboard() {
  return (
    <ThemeProvider>
      <AntApp component={false}>
        <Frame />
      </AntApp>
    </ThemeProvider>
  );
}
