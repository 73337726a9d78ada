import { Card, Col, Row } from 'antd';
import { figure, gib } from '../format';
import MemoryAreaChart from '../charts/MemoryAreaChart';
import { LiveBigFigure, UsageBar } from './live';

// The colons and the blanks before the units differ from card to card; they
// are shown exactly so.
const cards = [
  ['内存使用率: ', 'memory_usage', (value) => `${figure(value, 2)} %`],
  ['物理内存：', 'memory_total', (value) => `${gib(value)}GB`],
  ['已使用内存: ', 'memory_used', (value) => `${gib(value)} GB`],
  ['可用内存：', 'memory_available', (value) => `${gib(value)}GB`],
];

export default function MemoryView() {
  return (
    <>
      <Row gutter={16}>
        {cards.map(([label, metric, show]) => (
          <Col span={6} key={label}>
            <Card variant="borderless">
              <LiveBigFigure label={label} metric={metric} show={show} />
            </Card>
          </Col>
        ))}
      </Row>
      <UsageBar metric="memory_usage" />
      <Card title="内存使用率">
        <MemoryAreaChart metric="memory_usage" showAxis />
      </Card>
    </>
  );
}
