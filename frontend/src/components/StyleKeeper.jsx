import { memo, useState } from 'react';
import { createPortal } from 'react-dom';
import {
  Button,
  Card,
  Checkbox,
  Col,
  Descriptions,
  Empty,
  Form,
  Input,
  InputNumber,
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

const oneColumn = [{ key: 'kept', title: 'kept' }];
const noRows = [];

// One instance of every component of the component library that the views
// and pages mount, mounted for the page's whole life. The library drops a
// component's generated styles when its last instance unmounts and builds
// them again at the next mount; with these in place a tab or page switch
// reuses them instead. They are drawn into an element that is never put into
// the document: nothing of them is laid out, shown, or found by assistive
// technology or by a query of the page.
function StyleKeeper() {
  const [offPage] = useState(() => document.createElement('div'));
  return createPortal(
    <>
      <Tabs size="large" items={[]} />
      <Card title="kept" variant="borderless" />
      <Row>
        <Col span={24} />
      </Row>
      <Descriptions />
      <Statistic />
      <Progress type="circle" />
      <Progress />
      <Table size="small" columns={oneColumn} dataSource={noRows} pagination={false} />
      <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} />
      <Skeleton />
      <Form>
        <Form.Item label="kept">
          <Input />
        </Form.Item>
      </Form>
      <Input.Password />
      <InputNumber />
      <Select />
      <Checkbox.Group />
      <Radio.Group optionType="button" />
      <Switch />
      <Button />
    </>,
    offPage,
  );
}

export default memo(StyleKeeper);
