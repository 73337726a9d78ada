import { memo } from 'react';
import { Empty, Table } from 'antd';
import { figure, formatCpuTime } from '../format';

export const processColumns = [
  { title: '进程ID', dataIndex: 'Pid', key: 'pid' },
  { title: '进程名', dataIndex: 'Name', key: 'Name' },
  { title: 'CPU%', dataIndex: 'CPU', key: 'CPU', render: (cpu) => figure(cpu) },
  { title: 'CPU时间', dataIndex: 'TimeTotal', key: 'TimeTotal', render: (seconds) => formatCpuTime(seconds) },
  { title: '线程', dataIndex: 'Thread', key: 'Thread' },
  { title: '用户', dataIndex: 'Username', key: 'Username' },
];

// Stable across renders, so the table does not take a sample as new columns or keys.
const noProcesses = [];
const processKey = (record) => `${record.Pid}`;
// Before the first sample: the component library's empty picture with a
// Chinese text, while the library itself keeps its English messages.
const emptyLocale = { emptyText: <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description="暂无数据" /> };

// Rows keep the order the back end sent (busiest first). Memoised: the table
// is the costliest part of a view and its list changes only with the process
// collector's event, not with the five others of a run.
function ProcessTable({ data }) {
  return (
    <Table
      size="small"
      columns={processColumns}
      dataSource={Array.isArray(data) ? data : noProcesses}
      rowKey={processKey}
      pagination={false}
      locale={emptyLocale}
    />
  );
}

export default memo(ProcessTable);
