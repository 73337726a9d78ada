import { useEffect } from 'react';
import { App, Button, Card, Form, InputNumber, Layout, Radio, Switch } from 'antd';
import { EventsEmit, GetConfig, SaveConfig, errorText } from '../bridge';
import { loadTheme, saveTheme } from '../theme/theme';
import { useAlive } from '../components/useAlive';
import { useTheme } from '../theme/ThemeContext';

const themeChoices = [
  { value: 'dark', label: '暗色' },
  { value: 'light', label: '亮色' },
];

const validateMessages = { required: '${label} is required!' };

export default function SettingsPage() {
  const [form] = Form.useForm();
  const { message } = App.useApp();
  const alive = useAlive();
  const { setCurrentTheme } = useTheme();

  // A theme tried out here but not saved ends with the page: the window goes
  // back to the stored theme, the one this page's control starts at.
  useEffect(() => () => setCurrentTheme(loadTheme()), [setCurrentTheme]);

  useEffect(() => {
    GetConfig().then(
      (answer) => {
        if (!alive.current || !answer) return;
        const loaded = {};
        for (const key of ['frequency', 'enable_log']) if (key in answer) loaded[key] = answer[key];
        form.setFieldsValue(loaded);
      },
      () => {},
    );
  }, [form, alive]);

  const save = ({ theme, frequency, enable_log }) => {
    SaveConfig({ frequency, enable_log }).then(
      (result) => {
        if (!alive.current || result != null) return;
        // Stored only now: a theme tried out but not saved is gone after a restart.
        saveTheme(theme);
        message.success('保存成功');
      },
      (reason) => alive.current && message.error(errorText(reason)),
    );
  };

  return (
    <Layout.Content className="content-area" style={{ padding: '8px 12px', overflowY: 'auto' }}>
      <Card title="设置">
        <Form
          form={form}
          labelCol={{ span: 8 }}
          wrapperCol={{ span: 16 }}
          style={{ maxWidth: 600 }}
          validateMessages={validateMessages}
          initialValues={{ enable_log: true, theme: loadTheme() }}
          onFinish={save}
        >
          <Form.Item label="监控频率" name="frequency" rules={[{ required: true }]}>
            <InputNumber min={1} max={3600} suffix="秒" />
          </Form.Item>
          <Form.Item label="开启监控日志写入" name="enable_log" valuePropName="checked" rules={[{ required: true }]}>
            <Switch checkedChildren="开启" unCheckedChildren="关闭" />
          </Form.Item>
          <Form.Item label="主题" name="theme">
            <Radio.Group
              optionType="button"
              options={themeChoices}
              onChange={(event) => EventsEmit('theme-change', event.target.value)}
            />
          </Form.Item>
          <Form.Item wrapperCol={{ offset: 8, span: 16 }}>
            <Button type="primary" htmlType="submit">
              保存
            </Button>
          </Form.Item>
        </Form>
      </Card>
    </Layout.Content>
  );
}
