import { memo } from 'react';
import { Card, Col, Progress, Row } from 'antd';
import { useHistory, useLatest, useMonitorSelector } from '../monitor/MonitorContext';
import { figure, gib } from '../format';
import SysInfoPanel from '../components/SysInfoPanel';
import NetworkSummary from '../components/NetworkSummary';
import ProcessTable from '../components/ProcessTable';
import DiskUsageList from '../components/DiskUsageList';
import CpuAreaChart from '../charts/CpuAreaChart';
import MemoryAreaChart from '../charts/MemoryAreaChart';

// The overview updates every second. Each figure, circle, chart and list below
// reads only its own metric from the monitor context, so a sample re-renders
// just the parts whose shown value changed; the cards, rows and the rest of the
// view are drawn once.

const percentText = (value) => `${figure(value)}%`;
const gibText = (value) => `${gib(value)}G`;

const FigureLine = memo(function FigureLine({ label, metric, show }) {
  const value = useMonitorSelector((data) => show(data.lastMonitorData[metric]));
  return (
    <div style={{ display: 'flex', justifyContent: 'space-between' }}>
      <span>{label}</span>
      <span>{value}</span>
    </div>
  );
});

const PercentCircle = memo(function PercentCircle({ metric, strokeColor }) {
  const percent = useMonitorSelector((data) => figure(data.lastMonitorData[metric]));
  return <Progress type="circle" size={100} strokeColor={strokeColor} percent={percent} />;
});

const CpuHistory = memo(function CpuHistory() {
  return <CpuAreaChart monitorData={useHistory('total_cpu_percent')} height={110} />;
});

const MemoryHistory = memo(function MemoryHistory() {
  return <MemoryAreaChart monitorData={useHistory('memory_usage')} height={110} />;
});

const Processes = memo(function Processes() {
  return <ProcessTable data={useLatest('process.CPU')} />;
});

const Volumes = memo(function Volumes() {
  return <DiskUsageList monitorData={useLatest('disk_usage')} />;
});

export default function OverviewView() {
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
                <PercentCircle metric="total_cpu_percent" strokeColor="#53a660" />
              </Col>
              <Col span={12}>
                <FigureLine label="CPU使用率" metric="total_cpu_percent" show={percentText} />
                <FigureLine label="系统" metric="sys_cpu_percent" show={percentText} />
                <FigureLine label="用户" metric="user_cpu_percent" show={percentText} />
              </Col>
            </Row>
            <CpuHistory />
          </Card>
        </Col>
        <Col span={8}>
          <Card title="内存">
            <Row align="middle">
              <Col span={12}>
                <PercentCircle metric="memory_usage" />
              </Col>
              <Col span={12}>
                <FigureLine label="已用" metric="memory_used" show={gibText} />
                <FigureLine label="总计" metric="memory_total" show={gibText} />
              </Col>
            </Row>
            <MemoryHistory />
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
            <Processes />
          </Card>
        </Col>
        <Col span={8}>
          <Card title="磁盘使用率">
            <Volumes />
          </Card>
        </Col>
      </Row>
    </>
  );
}
