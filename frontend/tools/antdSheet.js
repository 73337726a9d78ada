// The component library's static style sheet (antd/dist/antd.css, the sheet
// that goes with its zero-runtime mode), cut down at build time to the rules
// of the components the page imports. The whole sheet is about 1 MB of rules
// for some seventy components; the page uses about twenty.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';

// The class names, after the library's "ant-" prefix, whose rules each
// component the page may import draws with: its own, and those of the parts
// it renders itself (Table its Spin and Empty, the collapsed Menu its
// Tooltip), including their open and close motions. A component missing here
// stops the build: add it with the classes it renders.
export const componentClasses = {
  App: ['app', 'message', 'notification', 'move-up'],
  Button: ['btn', 'wave'],
  Card: ['card'],
  Checkbox: ['checkbox', 'wave'],
  Col: ['col'],
  ConfigProvider: [],
  Descriptions: ['descriptions'],
  Empty: ['empty'],
  Form: ['form', 'row', 'col'],
  Input: ['input'],
  InputNumber: ['input-number'],
  Layout: ['layout'],
  Menu: ['menu', 'motion-collapse', 'tooltip', 'zoom-big', 'fade'],
  Progress: ['progress'],
  Radio: ['radio', 'wave'],
  Row: ['row'],
  Select: ['select', 'empty', 'slide-up', 'slide-down', 'move-up', 'move-down'],
  Skeleton: ['skeleton'],
  Statistic: ['statistic', 'skeleton'],
  Switch: ['switch', 'wave'],
  Table: ['table', 'spin', 'empty'],
  Tabs: ['tabs', 'slide-up', 'slide-down'],
  theme: [],
};

// Parts of those components that only options the page never sets bring
// along, so no element of the page can carry their classes: every rule that
// needs one is left out. Each full restyle and each change of the page's
// style sheets costs the web view time in proportion to the rules it holds.
// A part the page starts to use shows in the sheet test (every class the page
// renders must have its rules) and in the reference pictures.
export const unusedParts = [
  // direction="rtl"; Space.Compact
  /-rtl$/,
  /^(btn|input|select)-compact-/,
  /^input-group-compact/,
  // Col's breakpoint, push, pull and order props
  /^col-(xs|sm|md|lg|xl|xxl|xxxl|push|pull|order)-/,
  // menu items with children, in groups or marked dangerous; the menu is
  // always a light one
  /^menu-(submenu|sub|item-group|item-danger|dark)(-|$)/,
  // tabs placed other than on top, as cards, editable or small
  /^tabs-(left|right|bottom|card|nav-add|tab-remove|small)(-|$)/,
  // the process table: no selection, expansion, tree, sorting, filtering,
  // border, title, footer, summary, paging, fixed columns or header, virtual
  // rows or horizontal scrolling, and its size is small
  /^table-(selection|row-expand-icon|expanded-row|expand-icon-col|row-indent|row-selected|column-has-sorters|column-sort|column-sorters|column-sorter|filter-column|filter-trigger|filter-dropdown|bordered|sticky-holder|sticky-scroll|summary|footer|title|pagination|cell-fix|has-fix-start|has-fix-end|fix-start-shadow|fix-end-shadow|tbody-virtual|virtual|medium|scroll-horizontal)(-|$)/,
  // no input is a search box, a text area, in a group with add-ons, sized or
  // in another variant than the outlined one; no select takes several values
  /^(input|input-number|select)-(filled|borderless|underlined|lg|sm)(-|$)/,
  /^input-(search|textarea|group)(-|$)/,
  /^select-(multiple|auto-complete)(-|$)/,
  // ghost, round or sized buttons; small switches; sized
  // or vertical radio groups
  /^btn-(background-ghost|round|sm|lg)(-|$)/,
  /^switch-small(-|$)/,
  /^radio-group-(large|small|vertical)(-|$)/,
];

// ---------------------------------------------------------------- parsing

// Splits CSS text into its top-level statements: { prelude, body } for a block
// ("sel{...}" or "@media ...{...}"), with the body's text between the braces.
// Strings and comments are skipped over, so a brace inside them is no block.
export function statements(css) {
  const out = [];
  let depth = 0;
  let start = 0;
  let open = -1;
  for (let i = 0; i < css.length; i++) {
    const c = css[i];
    if (c === '"' || c === "'") {
      i = css.indexOf(c, i + 1);
      if (i < 0) throw new Error('unterminated string in style sheet');
    } else if (c === '/' && css[i + 1] === '*') {
      i = css.indexOf('*/', i + 2) + 1;
      if (i <= 0) throw new Error('unterminated comment in style sheet');
    } else if (c === '{') {
      if (depth === 0) open = i;
      depth += 1;
    } else if (c === '}') {
      depth -= 1;
      if (depth < 0) throw new Error('unbalanced "}" in style sheet');
      if (depth === 0) {
        out.push({ prelude: css.slice(start, open).trim(), body: css.slice(open + 1, i) });
        start = i + 1;
      }
    }
  }
  if (depth !== 0 || css.slice(start).trim() !== '') throw new Error('style sheet ends inside a block');
  return out;
}

// The selectors of a selector list; commas inside :is(), :not() and the like
// belong to their selector.
export function selectorList(prelude) {
  const parts = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < prelude.length; i++) {
    const c = prelude[i];
    if (c === '"' || c === "'") i = prelude.indexOf(c, i + 1);
    else if (c === '(' || c === '[') depth += 1;
    else if (c === ')' || c === ']') depth -= 1;
    else if (c === ',' && depth === 0) {
      parts.push(prelude.slice(start, i).trim());
      start = i + 1;
    }
  }
  parts.push(prelude.slice(start).trim());
  return parts;
}

// ---------------------------------------------------------------- trimming

const classPattern = /\.ant-([A-Za-z0-9_-]+)/g;

// Every "ant-" class a selector names, without the prefix.
export function classesOf(selector) {
  return [...selector.matchAll(classPattern)].map((m) => m[1]);
}

// A class belongs to a kept root when it is the root or a part of it
// ("table-cell" of "table"), not when it only starts alike ("tablet").
function kept(name, roots) {
  for (const root of roots) {
    if (name === root || name.startsWith(`${root}-`)) return true;
  }
  return false;
}

// The custom properties of the theme and of each component are set while the
// page runs, for the theme in use: the sheet's own copies name a scope of the
// tool that made the sheet and never apply. The cache marker is for that
// library's server rendering.
const unusedScope = /\.css-var-|\.data-ant-cssinjs-cache-path/;

// What of one selector stays: a selector that can only match elements of kept
// components, or one of the library's shared rules (links, icons) that every
// component brings along.
function keepSelector(selector, roots, unused) {
  if (unusedScope.test(selector)) return false;
  return classesOf(outsideArguments(selector)).every(
    (name) => kept(name, roots) && !unused.some((part) => part.test(name)),
  );
}

// A selector without the arguments of its functional pseudo-classes: a class
// in `:not(.ant-x)` or in one branch of `:has(> .ant-a, > .ant-b)` does not
// have to be on the page for the selector to match.
function outsideArguments(selector) {
  let out = '';
  let depth = 0;
  for (const c of selector) {
    if (c === '(') depth += 1;
    else if (c === ')') depth -= 1;
    else if (depth === 0) out += c;
  }
  return out;
}

const keyframesPrelude = /^@(-webkit-)?keyframes\s+(\S+)/;
const groupingPrelude = /^@(media|supports|container|layer)\b/;

// The rules of `css` (the library's sheet) that the given class roots need,
// in the sheet's order, less those that need a class matching one of
// `unused`. Of rules repeated word for word only the last stays,
// which leaves every cascade as it was. Keyframes stay when a kept rule
// names them.
export function trimSheet(css, roots, unused = []) {
  const rootList = [...new Set(roots)];
  function trimBlock(list) {
    const out = [];
    for (const { prelude, body } of list) {
      if (prelude.startsWith('@')) {
        if (keyframesPrelude.test(prelude)) {
          out.push({ keyframes: prelude.match(keyframesPrelude)[2], text: `${prelude}{${body}}` });
        } else if (groupingPrelude.test(prelude)) {
          const inner = trimBlock(statements(body))
            .filter((s) => !s.keyframes || s.text.length)
            .map((s) => s.text)
            .join('');
          if (inner) out.push({ text: `${prelude}{${inner}}`, body: inner });
        } else {
          throw new Error(`unknown at-rule in the library's sheet: ${prelude.slice(0, 60)}`);
        }
        continue;
      }
      const selectors = selectorList(prelude).filter((s) => keepSelector(s, rootList, unused));
      if (selectors.length) out.push({ text: `${selectors.join(',')}{${body}}`, body });
    }
    return out;
  }

  const top = trimBlock(statements(css));
  const used = new Set();
  for (const s of top) {
    if (s.keyframes) continue;
    for (const m of s.body.matchAll(/animation(?:-name)?\s*:([^;}]*)/g)) {
      for (const word of m[1].split(/[\s,]+/)) used.add(word);
    }
  }
  const texts = top.filter((s) => !s.keyframes || used.has(s.keyframes)).map((s) => s.text);
  const last = new Map(texts.map((text, i) => [text, i]));
  return texts.filter((text, i) => last.get(text) === i).join('');
}

// ---------------------------------------------------------------- the page

const antdImport = /import\s*\{([^}]*)\}\s*from\s*['"]antd['"]/g;

// The components the page's sources import by name from the library.
export function importedComponents(srcDir) {
  const names = new Set();
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (/\.(jsx?|tsx?)$/.test(entry.name)) {
        for (const m of readFileSync(file, 'utf8').matchAll(antdImport)) {
          for (const spec of m[1].split(',')) {
            const name = spec.trim().split(/\s+as\s+/)[0];
            if (name) names.add(name);
          }
        }
      }
    }
  };
  walk(srcDir);
  return [...names].sort();
}

// The class roots of the given components; throws when one is not known.
export function classRoots(components) {
  const unknown = components.filter((name) => !Object.hasOwn(componentClasses, name));
  if (unknown.length) {
    throw new Error(
      `the page imports ${unknown.join(', ')} from antd, whose styles the trimmed sheet does not carry: ` +
        'add them to componentClasses in frontend/tools/antdSheet.js',
    );
  }
  return [...new Set(components.flatMap((name) => componentClasses[name]))];
}

// Roots that no rule of the trimmed sheet styles: a wrong entry in
// componentClasses, or a library version that renamed its classes.
export function unstyledRoots(sheet, roots) {
  const named = new Set(classesOf(sheet));
  return roots.filter((root) => ![...named].some((name) => name === root || name.startsWith(`${root}-`)));
}

// The trimmed sheet for the page whose sources are under `srcDir`.
export function pageSheet(css, srcDir) {
  const roots = classRoots(importedComponents(srcDir));
  const sheet = trimSheet(css, roots, unusedParts);
  const missing = unstyledRoots(sheet, roots);
  if (missing.length) throw new Error(`no rule of antd's sheet styles ${missing.map((r) => `.ant-${r}`).join(', ')}`);
  return sheet;
}

export const librarySheet = 'antd/dist/antd.css';

// Vite plugin: the page imports the library's sheet as the library documents
// it, and the build puts only the trimmed rules into the page's one sheet.
export default function antdSheet({ srcDir }) {
  return {
    name: 'corvanta-antd-sheet',
    enforce: 'pre',
    transform(code, id) {
      if (!id.split('?')[0].endsWith(`/node_modules/${librarySheet}`)) return null;
      return { code: pageSheet(code, srcDir), map: null };
    },
  };
}
