import { memo, useCallback, useLayoutEffect, useMemo, useRef } from 'react';
import { createPortal } from 'react-dom';
import { Empty, Table } from 'antd';
import { figure, formatCpuTime } from '../format';
import { useMonitorSelector } from '../monitor/MonitorContext';
import { LiveSpan } from '../monitor/LiveSpan';

export const processColumns = [
  { title: '进程ID', dataIndex: 'Pid', key: 'pid' },
  { title: '进程名', dataIndex: 'Name', key: 'Name' },
  { title: 'CPU%', dataIndex: 'CPU', key: 'CPU', render: (cpu) => figure(cpu) },
  { title: 'CPU时间', dataIndex: 'TimeTotal', key: 'TimeTotal', render: (seconds) => formatCpuTime(seconds) },
  { title: '线程', dataIndex: 'Thread', key: 'Thread' },
  { title: '用户', dataIndex: 'Username', key: 'Username' },
];

const processList = (data) => data.lastMonitorData['process.CPU'];

// A field as the table shows it: through its column's render, else as sent;
// what React would draw as nothing is the empty text.
function cellText(column, record) {
  const value = record?.[column.dataIndex];
  const shown = column.render ? column.render(value) : value;
  return shown == null || typeof shown === 'boolean' ? '' : String(shown);
}

// One cell of the row at `position`: its text follows the field of the
// process at that place in the latest list.
function ProcessCell({ column, position }) {
  const text = useCallback((data) => cellText(column, processList(data)?.[position]), [column, position]);
  return <LiveSpan text={text} />;
}

// The rows are places, not processes: the table draws its rows once per row
// count, and each sample only rewrites the cells whose text changed.
const liveColumns = processColumns.map((column) => ({
  title: column.title,
  key: column.key,
  render: (_, row) => <ProcessCell column={column} position={row.position} />,
}));

const rowKey = (row) => row.position;

// Before the first sample: the component library's empty picture with a
// Chinese text, while the library itself keeps its English messages.
const emptyLocale = { emptyText: <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description="暂无数据" /> };

// The latest "process.CPU" list in the order the back end sent it (busiest
// first), without paging.
function ProcessTable() {
  const count = useMonitorSelector((data) => {
    const list = processList(data);
    return Array.isArray(list) ? list.length : 0;
  });
  const places = useMemo(() => Array.from({ length: count }, (_, position) => ({ position })), [count]);
  return (
    <Table
      size="small"
      columns={liveColumns}
      dataSource={places}
      rowKey={rowKey}
      pagination={false}
      locale={emptyLocale}
    />
  );
}

const MemoProcessTable = memo(ProcessTable);

// The overview and the CPU view show the same table, and a table built anew
// is dear: the component library measures scroll bars on each mount by
// adding a <style> element to the document and taking it out again, and each
// makes the web view restyle the whole page. So the monitoring page builds
// one table while it is shown (KeptProcessTable) into an element of its own,
// and the view that is shown puts that element in its card
// (ProcessTablePlace). Between views it is in no document: nothing of it is
// laid out or drawn, and its cells still follow the samples. It is not kept
// beyond the monitoring page: the other pages' theme switches would then
// re-render it for nothing.
const home = typeof document === 'undefined' ? null : document.createElement('div');

export function KeptProcessTable() {
  return createPortal(<MemoProcessTable />, home);
}

export function ProcessTablePlace() {
  const place = useRef(null);
  useLayoutEffect(() => {
    const here = place.current;
    here.appendChild(home);
    return () => {
      if (home.parentNode === here) here.removeChild(home);
    };
  }, []);
  return <div ref={place} />;
}
