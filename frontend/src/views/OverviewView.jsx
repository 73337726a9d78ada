import { Card, Col, Row } from 'antd';
import { gib } from '../format';
import SysInfoPanel from '../components/SysInfoPanel';
import NetworkSummary from '../components/NetworkSummary';
import CpuAreaChart from '../charts/CpuAreaChart';
import MemoryAreaChart from '../charts/MemoryAreaChart';
import { ProcessTablePlace } from '../components/ProcessTable';
import { LiveText, PercentCircle, Volumes, percentText } from './live';

const gibText = (value) => `${gib(value)}G`;

// A label on the left and its figure on the right; the gap keeps them apart
// when the card is narrow.
function FigureLine({ label, metric, show }) {
  return (
    <div className="figure-line">
      <span>{label}</span>
      <LiveText metric={metric} show={show} />
    </div>
  );
}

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
            <CpuAreaChart metric="total_cpu_percent" height={110} />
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
            <MemoryAreaChart metric="memory_usage" height={110} />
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
            <ProcessTablePlace />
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
