// A small tooltip for the canvas charts: a title and one item (colour mark,
// name, value) below the pointer, built once per chart and only moved and
// refilled while the pointer is over the plot.
//
// `content(u, index)` gives { title, name, value, colour } of the data point
// at `index`, or null for none.
export function tooltipPlugin(theme, content) {
  let box = null;
  let title = null;
  let mark = null;
  let name = null;
  let value = null;

  function init(u) {
    box = document.createElement('div');
    box.className = 'chart-tooltip';
    Object.assign(box.style, {
      position: 'absolute',
      left: 0,
      top: 0,
      zIndex: 1000,
      pointerEvents: 'none',
      display: 'none',
      whiteSpace: 'nowrap',
      textAlign: 'left',
      padding: '8px 12px',
      borderRadius: '6px',
      fontSize: '12px',
      lineHeight: '20px',
      background: theme.tooltip.background,
      color: theme.tooltip.color,
      boxShadow: theme.tooltip.shadow,
    });
    title = document.createElement('div');
    title.className = 'chart-tooltip-title';
    const item = document.createElement('div');
    item.style.display = 'flex';
    item.style.alignItems = 'center';
    mark = document.createElement('span');
    Object.assign(mark.style, { display: 'inline-block', width: '8px', height: '8px', borderRadius: '50%', marginRight: '8px' });
    name = document.createElement('span');
    name.className = 'chart-tooltip-name';
    value = document.createElement('span');
    value.className = 'chart-tooltip-value';
    value.style.marginLeft = 'auto';
    value.style.paddingLeft = '24px';
    item.append(mark, name, value);
    box.append(title, item);
    u.over.appendChild(box);
  }

  function setCursor(u) {
    const { idx, left, top } = u.cursor;
    const shown = idx == null || left < 0 ? null : content(u, idx);
    if (!shown) {
      box.style.display = 'none';
      return;
    }
    title.textContent = shown.title;
    mark.style.background = shown.colour;
    name.textContent = shown.name;
    value.textContent = shown.value;
    box.style.display = 'block';
    // Below the pointer; turned to the pointer's left near the right edge.
    const plotWidth = u.over.clientWidth;
    const x = left + box.offsetWidth + 12 > plotWidth ? left - box.offsetWidth - 12 : left + 12;
    box.style.transform = `translate(${Math.round(x)}px, ${Math.round(top + 16)}px)`;
  }

  return { hooks: { init, setCursor } };
}
