import { memo } from 'react';
import { Descriptions } from 'antd';
import { useSysInfo } from './useSysInfo';

// Memoised: the host facts do not change with the samples that re-render the
// overview every second.
function SysInfoPanel() {
  const info = useSysInfo();
  const items = [
    { key: 'hostname', label: '主机名', children: info?.hostname },
    { key: 'local_ip', label: '内网地址', children: info?.local_ip },
    { key: 'public_ip', label: '公网地址', children: info?.public_ip },
    { key: 'cpu_model', label: '处理器', children: info?.cpu_model },
    { key: 'cpu_cores', label: '核心数', children: info?.cpu_cores },
    { key: 'total_memory_gb', label: '总内存', children: info ? `${info.total_memory_gb} GB` : null },
  ];
  return <Descriptions items={items} />;
}

export default memo(SysInfoPanel);
