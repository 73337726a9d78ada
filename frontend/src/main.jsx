import { createRoot } from 'react-dom/client';
import 'antd/dist/antd.css';
import './styles.css';
import Dashboard from './Dashboard';

createRoot(document.getElementById('root')).render(<Dashboard />);
