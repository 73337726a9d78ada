import { Card, Col, Progress, Row } from 'antd';
import { useMonitor } from '../monitor/MonitorContext';
import { figure, gib } from '../format';
import BigFigure from './BigFigure';
import { usageBarColor } from './CpuView';
import MemoryAreaChart from '../charts/MemoryAreaChart';

export default function MemoryView() {
  const { monitorData, lastMonitorData: latest } = useMonitor();
  const cards = [
    ['内存使用率: ', `${figure(latest.memory_usage, 2)} %`],
    ['物理内存：', `${gib(latest.memory_total)}GB`],
    ['已使用内存: ', `${gib(latest.memory_used)} GB`],
    ['可用内存：', `${gib(latest.memory_available)}GB`],
  ];
  return (
    <>
      <Row gutter={16}>
        {cards.map(([label, value]) => (
          <Col span={6} key={label}>
            <Card variant="borderless">
              <BigFigure label={label} value={value} />
            </Card>
          </Col>
        ))}
      </Row>
      <Progress
        percent={figure(latest.memory_usage, 2)}
        size={{ height: 10 }}
        status="active"
        strokeColor={usageBarColor}
      />
      <Card title="内存使用率">
        <MemoryAreaChart monitorData={monitorData.memory_usage} showAxis />
      </Card>
    </>
  );
}
