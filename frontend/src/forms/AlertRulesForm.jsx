import { useEffect, useState } from 'react';
import { App, Button, Card, Checkbox, Form, InputNumber, Select, Skeleton } from 'antd';
import { MinusCircleOutlined, PlusOutlined } from '@ant-design/icons';
import { GetAlerts, SaveAlert, errorText } from '../bridge';
import { useAlive } from '../components/useAlive';
import {
  alertMetricOptions,
  newRuleRow,
  notifyTypeOptions,
  operators,
  rowToRule,
  rulesToRows,
} from './alertRules';

const metricChoices = alertMetricOptions.map(({ metric_name, description }) => ({
  value: metric_name,
  label: description,
}));
const operatorChoices = operators.map((op) => ({ value: op, label: op }));
const required = [{ required: true }];
const formStyle = { maxWidth: 800 };
const hiddenFormStyle = { ...formStyle, display: 'none' };

function Unit({ index }) {
  const metric = Form.useWatch(['alerts', index, 'metric_name']);
  return <span>{alertMetricOptions.find((option) => option.metric_name === metric)?.unit ?? ''}</span>;
}

function RuleRow({ field, remove }) {
  const { key, name } = field;
  return (
    <div key={key} className="rule-row" style={{ display: 'flex', alignItems: 'baseline', gap: 8, marginBottom: 8 }}>
      如果
      <Form.Item name={[name, 'metric_name']} rules={required}>
        <Select style={{ width: 150 }} options={metricChoices} />
      </Form.Item>
      连续
      <Form.Item name={[name, 'threshold_count']} rules={required}>
        <InputNumber min={1} />
      </Form.Item>
      次
      <Form.Item name={[name, 'operator']} rules={required}>
        <Select style={{ width: 80 }} options={operatorChoices} />
      </Form.Item>
      <Form.Item name={[name, 'threshold']} rules={required}>
        <InputNumber min={0} max={100} />
      </Form.Item>
      <Unit index={name} />
      则告警
      <Form.Item name={[name, 'id']} hidden />
      <Form.Item name={[name, 'name']} hidden />
      <Form.Item name={[name, 'severity']} hidden />
      <MinusCircleOutlined onClick={() => remove(name)} />
    </div>
  );
}

export default function AlertRulesForm() {
  const [form] = Form.useForm();
  const { message } = App.useApp();
  const alive = useAlive();
  // Until the rules arrive the form stays hidden behind a placeholder: an
  // empty list there would read as if the rules were lost. A rejected call
  // shows the form as it is.
  const [loaded, setLoaded] = useState(false);

  useEffect(() => {
    GetAlerts().then(
      (answer) => {
        if (!alive.current) return;
        form.setFieldsValue({ alerts: rulesToRows(answer?.alerts), notify_type: answer?.notify_type });
        setLoaded(true);
      },
      () => alive.current && setLoaded(true),
    );
  }, [form, alive]);

  const save = () => {
    // The whole row store, so the hidden fields of loaded rules come along.
    const rows = form.getFieldValue('alerts') ?? [];
    const notifyType = form.getFieldValue('notify_type') ?? [];
    SaveAlert(rows.map(rowToRule), notifyType).then(
      () => alive.current && message.success('保存成功'),
      (reason) => alive.current && message.error(errorText(reason)),
    );
  };

  return (
    <Card>
      {!loaded && <Skeleton title={false} paragraph={{ rows: 4 }} />}
      <Form form={form} autoComplete="off" style={loaded ? formStyle : hiddenFormStyle} onFinish={save}>
        <Form.List name="alerts">
          {(fields, { add, remove }) => (
            <>
              {fields.map((field) => (
                <RuleRow key={field.key} field={field} remove={remove} />
              ))}
              <Form.Item>
                <Button type="dashed" block icon={<PlusOutlined />} onClick={() => add({ ...newRuleRow })}>
                  添加告警
                </Button>
              </Form.Item>
            </>
          )}
        </Form.List>
        <Form.Item name="notify_type" label="如果发送报警,通知">
          <Checkbox.Group options={notifyTypeOptions} />
        </Form.Item>
        <Form.Item>
          <Button type="primary" htmlType="submit">
            保存
          </Button>
        </Form.Item>
      </Form>
    </Card>
  );
}
