import { Card, Col, Progress, Row } from 'antd';
import { useMonitor } from '../monitor/MonitorContext';
import { figure, gib } from '../format';
import SysInfoPanel from '../components/SysInfoPanel';
import NetworkSummary from '../components/NetworkSummary';
import ProcessTable from '../components/ProcessTable';
import DiskUsageList from '../components/DiskUsageList';
import CpuAreaChart from '../charts/CpuAreaChart';
import MemoryAreaChart from '../charts/MemoryAreaChart';

function FigureLine({ label, value }) {
  return (
    <div style={{ display: 'flex', justifyContent: 'space-between' }}>
      <span>{label}</span>
      <span>{value}</span>
    </div>
  );
}

export default function OverviewView() {
  const { monitorData, lastMonitorData: latest } = useMonitor();
  return (
    <>
      <Card variant="borderless" style={{ marginBottom: 10 }}>
        <SysInfoPanel />
      </Card>
      <Row gutter={16}>
        <Col span={8}>
          <Card title="CPU">
            <Row align="middle">
              <Col span={12}>
                <Progress type="circle" size={100} strokeColor="#53a660" percent={figure(latest.total_cpu_percent)} />
              </Col>
              <Col span={12}>
                <FigureLine label="CPU使用率" value={`${figure(latest.total_cpu_percent)}%`} />
                <FigureLine label="系统" value={`${figure(latest.sys_cpu_percent)}%`} />
                <FigureLine label="用户" value={`${figure(latest.user_cpu_percent)}%`} />
              </Col>
            </Row>
            <CpuAreaChart monitorData={monitorData.total_cpu_percent} height={110} />
          </Card>
        </Col>
        <Col span={8}>
          <Card title="内存">
            <Row align="middle">
              <Col span={12}>
                <Progress type="circle" size={100} percent={figure(latest.memory_usage)} />
              </Col>
              <Col span={12}>
                <FigureLine label="已用" value={`${gib(latest.memory_used)}G`} />
                <FigureLine label="总计" value={`${gib(latest.memory_total)}G`} />
              </Col>
            </Row>
            <MemoryAreaChart monitorData={monitorData.memory_usage} height={110} />
          </Card>
        </Col>
        <Col span={8}>
          <Card title="网络">
            <NetworkSummary />
          </Card>
        </Col>
      </Row>
      <Row gutter={16} style={{ marginTop: 20 }}>
        <Col span={16}>
          <Card title="进程监控">
            <ProcessTable data={latest['process.CPU']} />
          </Card>
        </Col>
        <Col span={8}>
          <Card title="磁盘使用率">
            <DiskUsageList monitorData={latest.disk_usage} />
          </Card>
        </Col>
      </Row>
    </>
  );
}
