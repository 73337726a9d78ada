// The chart library's plot classes, used through usePlot rather than through
// its React components (which rebuild options and compare them deeply on
// every render).
export { Area } from '@ant-design/plots/es/core/plots/area/index.js';
export { Column } from '@ant-design/plots/es/core/plots/column/index.js';
