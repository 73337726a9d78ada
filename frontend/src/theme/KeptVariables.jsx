import { memo } from 'react';
import { createPortal } from 'react-dom';
import {
  App,
  Button,
  Card,
  Checkbox,
  Col,
  Descriptions,
  Empty,
  Form,
  Input,
  InputNumber,
  Layout,
  Menu,
  Progress,
  Radio,
  Row,
  Select,
  Skeleton,
  Statistic,
  Switch,
  Table,
  Tabs,
} from 'antd';

// The library gives each component's custom properties a <style> element of
// their own while at least one instance of it is mounted, and takes it out
// with the last one. Each such change makes the web view restyle the whole
// page against the static sheet, and the properties are worked out anew on
// the next mount, so a switch of tab or page paid for both. One instance of
// every component the views use keeps them in place for the page's life;
// only the properties, no rules of their own. The instances live in an
// element that is never put into the document: nothing of them is laid out,
// drawn, found by a selector or read out to assistive tools.
const offPage = typeof document === 'undefined' ? null : document.createElement('div');
const noRows = [];
const oneColumn = [{ title: '', dataIndex: 'x' }];
const oneItem = [{ key: 'x', label: '' }];

function KeptVariables() {
  return createPortal(
    <>
      <App component={false} />
      <Layout>
        <Layout.Sider />
      </Layout>
      <Row>
        <Col span={24} />
      </Row>
      <Card title=" " />
      <Statistic value={0} />
      <Progress percent={0} />
      <Progress type="circle" percent={0} />
      <Table columns={oneColumn} dataSource={noRows} pagination={false} loading />
      <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} />
      <Descriptions items={oneItem} />
      <Tabs items={oneItem} />
      <Menu items={oneItem} />
      <Skeleton />
      <Form>
        <Form.Item label=" ">
          <Input />
        </Form.Item>
      </Form>
      <Input.Password />
      <InputNumber />
      <Select />
      <Switch />
      <Checkbox />
      <Radio.Group options={noRows} />
      <Radio />
      <Button />
    </>,
    offPage,
  );
}

export default memo(KeptVariables);
