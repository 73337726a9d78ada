import { useEffect, useState } from 'react';
import { App, Button, Card, Form, Input, InputNumber, Radio } from 'antd';
import { GetNotifyConfig, SaveNotifyConfig, errorText } from '../bridge';
import { useAlive } from '../components/useAlive';

const channels = [
  { value: 'local', label: '本地应用' },
  { value: 'email', label: 'Email通知' },
  { value: 'webhook', label: 'WebHook通知' },
];

// The eight notification settings; hidden ones stay in the form and are saved
// with the others.
const fields = [
  { key: 'local_timeout', label: '告警消息停留时间', channel: 'local', control: <InputNumber min={5} max={60} />, required: true },
  { key: 'email_username', label: '服务邮箱账号', channel: 'email', control: <Input /> },
  { key: 'email_password', label: '服务邮箱密码', channel: 'email', control: <Input.Password /> },
  { key: 'email_server', label: 'SMTP Server', channel: 'email', control: <Input /> },
  { key: 'email_port', label: 'SMTP 端口', channel: 'email', control: <InputNumber /> },
  {
    key: 'email_to',
    label: '通知收件人Email',
    channel: 'email',
    control: <Input placeholder="多个邮箱用英文逗号隔开,不输入发送通知给服务账号" />,
  },
  { key: 'webhook_url', label: 'WebHook回调地址', channel: 'webhook', control: <Input /> },
  { key: 'webhook_timeout', label: '超时时间', channel: 'webhook', control: <InputNumber /> },
];

const numberKeys = new Set(['local_timeout', 'email_port', 'webhook_timeout']);
const initialValues = { local_timeout: 5, email_port: 25 };

// Every key is sent, an empty one as the empty text or, for a number, null.
export function notifyRecord(values) {
  return Object.fromEntries(
    fields.map(({ key }) => [key, values[key] ?? (numberKeys.has(key) ? null : '')]),
  );
}

export default function NotifySettingsForm() {
  const [form] = Form.useForm();
  const [channel, setChannel] = useState('local');
  const { message } = App.useApp();
  const alive = useAlive();

  useEffect(() => {
    GetNotifyConfig().then(
      (answer) => alive.current && form.setFieldsValue(answer ?? {}),
      (reason) => alive.current && message.error(errorText(reason)),
    );
  }, [form, alive, message]);

  const save = () => {
    SaveNotifyConfig(notifyRecord(form.getFieldsValue(fields.map(({ key }) => key)))).then(
      () => alive.current && message.success('保存成功'),
      (reason) => alive.current && message.error(errorText(reason)),
    );
  };

  return (
    <Card>
      <Radio.Group
        optionType="button"
        options={channels}
        value={channel}
        onChange={(event) => setChannel(event.target.value)}
        style={{ display: 'block', textAlign: 'left', marginBottom: 24 }}
      />
      <Form
        name="basic"
        form={form}
        labelCol={{ span: 8 }}
        wrapperCol={{ span: 16 }}
        style={{ maxWidth: 600 }}
        autoComplete="off"
        initialValues={initialValues}
        onFinish={save}
        onFinishFailed={(errorInfo) => console.log('Failed:', errorInfo)}
      >
        {fields.map(({ key, label, channel: shownUnder, control, required }) => (
          <Form.Item
            key={key}
            name={key}
            label={label}
            hidden={shownUnder !== channel}
            rules={required ? [{ required: true }] : undefined}
          >
            {control}
          </Form.Item>
        ))}
        <Form.Item wrapperCol={{ offset: 8, span: 16 }}>
          <Button type="primary" htmlType="submit">
            保存
          </Button>
        </Form.Item>
      </Form>
    </Card>
  );
}
