import { memo } from 'react';
import { Card, Col, Row } from 'antd';
import { useMonitorSelector } from '../monitor/MonitorContext';
import { figure } from '../format';
import BigFigure from './BigFigure';
import CpuAreaChart from '../charts/CpuAreaChart';
import CoreUsageChart from '../charts/CoreUsageChart';
import { useSysInfo } from '../components/useSysInfo';
import { ProcessTablePlace } from '../components/ProcessTable';
import { LiveBigFigure, UsageBar } from './live';

const cpuText = (value) => `${figure(value)} %`;

// The machine's real core count: the per-core list once a sample has come;
// the host facts are asked only when there is none yet, since gathering them
// is costly for the back end.
const CoreCount = memo(function CoreCount() {
  const listed = useMonitorSelector((data) => {
    const cores = data.lastMonitorData.cpu_core_usage_percent;
    return Array.isArray(cores) ? cores.length : 0;
  });
  const sysInfo = useSysInfo(listed === 0);
  return <BigFigure label="核心：" value={`${listed || (sysInfo?.cpu_cores ?? 0)} 核`} />;
});

export default function CpuView() {
  return (
    <>
      <Row gutter={16}>
        <Col span={12}>
          <Card variant="borderless">
            <LiveBigFigure label="利用率: " metric="total_cpu_percent" show={cpuText} />
          </Card>
        </Col>
        <Col span={12}>
          <Card variant="borderless">
            <CoreCount />
          </Card>
        </Col>
      </Row>
      <UsageBar metric="total_cpu_percent" />
      <Row gutter={16}>
        <Col span={18}>
          <Card title="CPU使用率">
            <CpuAreaChart metric="total_cpu_percent" showAxis />
          </Card>
          <Card title="进程监控">
            <ProcessTablePlace />
          </Card>
        </Col>
        <Col span={6}>
          <Card title="多核使用率">
            <CoreUsageChart metric="cpu_core_usage_percent" />
          </Card>
        </Col>
      </Row>
    </>
  );
}
