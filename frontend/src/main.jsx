import { createRoot } from 'react-dom/client';
import 'antd/dist/antd.css';
import './styles.css';
import Dashboard from './Dashboard';
import { listenForMonitorData } from './monitor/MonitorContext';

// Before the render is even scheduled: the second collection run can arrive
// while the page renders for the first time, and must find a listener.
listenForMonitorData();
createRoot(document.getElementById('root')).render(<Dashboard />);
