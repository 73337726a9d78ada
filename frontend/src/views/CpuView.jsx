import { Card, Col, Progress, Row } from 'antd';
import { useMonitor } from '../monitor/MonitorContext';
import { figure } from '../format';
import BigFigure from './BigFigure';
import ProcessTable from '../components/ProcessTable';
import CpuAreaChart from '../charts/CpuAreaChart';
import CoreUsageChart from '../charts/CoreUsageChart';
import { useSysInfo } from '../components/useSysInfo';

export const usageBarColor = { from: '#108ee9', to: '#87d068' };

const hasCores = (cores) => Array.isArray(cores) && cores.length > 0;

export default function CpuView() {
  const { monitorData, lastMonitorData: latest } = useMonitor();
  // The machine's real core count: the per-core list once a sample has come;
  // the host facts are asked only when there is none yet, since gathering them
  // is costly for the back end.
  const sysInfo = useSysInfo(!hasCores(latest.cpu_core_usage_percent));
  const cores = hasCores(latest.cpu_core_usage_percent)
    ? latest.cpu_core_usage_percent.length
    : (sysInfo?.cpu_cores ?? 0);
  return (
    <>
      <Row gutter={16}>
        <Col span={12}>
          <Card variant="borderless">
            <BigFigure label="利用率: " value={`${figure(latest.total_cpu_percent)} %`} />
          </Card>
        </Col>
        <Col span={12}>
          <Card variant="borderless">
            <BigFigure label="核心：" value={`${cores} 核`} />
          </Card>
        </Col>
      </Row>
      <Progress
        percent={figure(latest.total_cpu_percent, 2)}
        size={{ height: 10 }}
        status="active"
        strokeColor={usageBarColor}
      />
      <Row gutter={16}>
        <Col span={18}>
          <Card title="CPU使用率">
            <CpuAreaChart monitorData={monitorData.total_cpu_percent} showAxis />
          </Card>
          <Card title="进程监控">
            <ProcessTable data={latest['process.CPU']} />
          </Card>
        </Col>
        <Col span={6}>
          <Card title="多核使用率">
            <CoreUsageChart monitorData={latest.cpu_core_usage_percent} />
          </Card>
        </Col>
      </Row>
    </>
  );
}
