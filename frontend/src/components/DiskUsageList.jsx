import { memo } from 'react';
import { Progress } from 'antd';
import { figure } from '../format';

// A full volume shows "100%" like any other figure, not a success tick.
function DiskUsageList({ monitorData }) {
  if (!Array.isArray(monitorData)) return null;
  return monitorData.map((volume, index) => (
    <div key={`${volume?.labels?.disk_path}-${index}`} style={{ textAlign: 'left', marginBottom: 10 }}>
      <Progress percent={figure(volume?.usedPercent, 2)} status="normal" />
      <div className="chart_label">设备名:{volume?.labels?.disk_path}</div>
    </div>
  ));
}

export default memo(DiskUsageList);
