// The card's grid: cells drawn as SVG, the view painted on them, the
// keyboard cursor, and a click's connect or disconnect.
import { unavailable } from './availability.js';
import { disconnectPath, ownerText, pathAction } from './card.js';
import { $, S, esc, say } from './state.js';
import { paintWear, refreshWear, wearText } from './wear.js';

// Cell (row, column) of a channel name, or null.
export function placeOf(name) {
  const c = S.card;
  const r = c.rowNames.indexOf(name);
  if (r >= 0) return { row: r };
  const col = c.columnNames.indexOf(name);
  if (col >= 0) return { column: col };
  return null;
}

// "r,c" of every cell a path of this panel runs through.
export function ownCells(connections) {
  const own = new Map();
  for (const p of connections) {
    for (let i = 0; i + 1 < p.hops.length; i++) {
      const x = placeOf(p.hops[i]), y = placeOf(p.hops[i + 1]);
      if (!x || !y) continue;
      const row = x.row !== undefined ? x.row : y.row;
      const column = x.column !== undefined ? x.column : y.column;
      if (row === undefined || column === undefined) continue;
      own.set(row + ',' + column, p);
    }
  }
  return own;
}

export function moduleAbsent(column) {
  const c = S.card;
  if (!c.moduleColumns || !c.identity || !c.identity.modules || c.identity.modules.length === 0) return false;
  const m = c.identity.modules[Math.floor(column / c.moduleColumns)];
  return m ? !m.present : false;
}

export function buildGrid() {
  const c = S.card;
  const svg = $('grid');
  const longestRow = Math.max(3, ...c.rowNames.map((n) => n.length));
  const longestCol = Math.max(2, ...c.columnNames.map((n) => n.length));
  const fontOf = (size) => Math.max(8, Math.min(12, Math.round(size * 0.62)));
  const leftOf = (size) => Math.round((longestRow + 2.5) * fontOf(size) * 0.65) + 8;
  let s = S.zoom;
  if (s === 'fit') {
    // The largest cell (up to 22 px) with which every column fits the window.
    const room = $('grid-wrap').clientWidth - 14;
    s = 22;
    while (s > 6 && leftOf(s) + c.columns * s > room) s--;
  }
  $('zoom-fit').setAttribute('aria-pressed', String(S.zoom === 'fit'));
  const font = fontOf(s);
  const left = leftOf(s);
  const band = c.moduleColumns ? 18 : 0;
  const top = Math.round((longestCol + 2.5) * font * 0.65) + 8 + band;
  S.layout = { s, left, top, band, font };
  if (c.kind === 'none') {
    svg.setAttribute('width', 420); svg.setAttribute('height', 40);
    svg.innerHTML = '<text x="10" y="25" class="label">This card switches nothing: it has no crosspoints or channels.</text>';
    S.cells = [];
    return;
  }
  const width = left + c.columns * s + 12, height = top + c.rows * s + 12;
  svg.setAttribute('width', width);
  svg.setAttribute('height', height);
  svg.setAttribute('viewBox', '0 0 ' + width + ' ' + height);
  const parts = [];
  if (c.moduleColumns) {
    const count = Math.ceil(c.columns / c.moduleColumns);
    for (let m = 0; m < count; m++) {
      const x = left + m * c.moduleColumns * s;
      const absent = moduleAbsent(m * c.moduleColumns);
      parts.push('<rect class="module-band' + (absent ? ' absent' : '') + '" x="' + x + '" y="4" width="' + (c.moduleColumns * s) + '" height="' + (band - 4) + '"/>');
      parts.push('<text class="module-label" x="' + (x + 4) + '" y="' + (band - 4) + '">M' + (m + 1) + (absent ? ' absent' : '') + '</text>');
    }
  }
  c.columnNames.forEach((n, i) => {
    const x = left + i * s + s / 2 + font / 3, y = top - 4;
    const dim = c.columnOffered.length && !c.columnOffered[i] ? ' dim' : '';
    parts.push('<text class="label' + dim + '" data-channel="' + esc(n) + '" font-size="' + font + '" transform="translate(' + x + ',' + y + ') rotate(-90)">' + esc(n) + '</text>');
  });
  c.rowNames.forEach((n, i) => {
    parts.push('<text class="label" data-channel="' + esc(n) + '" font-size="' + font + '" x="' + (left - 6) + '" y="' + (top + i * s + s / 2 + font / 3) + '" text-anchor="end">' + esc(n) + '</text>');
  });
  const r1 = (s * 0.32).toFixed(1), r2 = (s * 0.27).toFixed(1), q = (s * 0.2).toFixed(1), q2 = (s * 0.8).toFixed(1);
  for (let r = 0; r < c.rows; r++) {
    for (let col = 0; col < c.columns; col++) {
      const cls = 'cell v0' + (c.columnOffered.length && !c.columnOffered[col] ? ' unoffered' : '') + (moduleAbsent(col) ? ' absent' : '');
      parts.push('<g class="' + cls + '" data-r="' + r + '" data-c="' + col + '" transform="translate(' + (left + col * s) + ',' + (top + r * s) + ')">' +
        '<rect width="' + s + '" height="' + s + '"/>' +
        '<rect class="own" x="2" y="2" width="' + (s - 4) + '" height="' + (s - 4) + '"/>' +
        '<circle class="mark path" cx="' + s / 2 + '" cy="' + s / 2 + '" r="' + r1 + '"/>' +
        '<g class="mark broken"><circle cx="' + s / 2 + '" cy="' + s / 2 + '" r="' + r2 + '"/><line x1="' + q + '" y1="' + q2 + '" x2="' + q2 + '" y2="' + q + '"/></g></g>');
    }
  }
  if (c.moduleColumns) {
    for (let m = 1; m * c.moduleColumns < c.columns; m++) {
      const x = left + m * c.moduleColumns * s;
      parts.push('<line class="module-line" x1="' + x + '" y1="' + (top - 2) + '" x2="' + x + '" y2="' + (top + c.rows * s) + '"/>');
    }
  }
  parts.push('<g id="bands"></g>');
  parts.push('<rect class="cursor" id="cursor-box" width="' + s + '" height="' + s + '"/>');
  svg.innerHTML = parts.join('');
  S.cells = Array.from(svg.querySelectorAll('g.cell'));
  S.lastCells = null;
  moveCursor(S.cursor.r, S.cursor.c, false);
  if (S.view) applyView(S.view, true);
}

export function cellClass(index, v, own) {
  const c = S.card;
  const col = index % c.columns;
  return 'cell v' + v + (own ? ' own' : '') + (c.columnOffered.length && !c.columnOffered[col] ? ' unoffered' : '') + (moduleAbsent(col) ? ' absent' : '') +
    (S.scanCells && S.scanCells.has(index) ? ' scan-step' : '');
}

export function applyView(view, force) {
  S.view = view;
  const c = S.card;
  if (!c || c.kind === 'none' || S.cells.length === 0) return;
  const own = ownCells(view.connections.filter((p) => p.mine !== false));  // framed: this panel's alone
  const key = [view.cells, Array.from(own.keys()).join(';'), view.sources.join(','), view.configurations.join(',')].join('|');
  if (!force && key === S.lastCells) return;
  S.lastCells = key;
  for (let i = 0; i < S.cells.length; i++) {
    const r = Math.floor(i / c.columns), col = i % c.columns;
    const v = i < view.cells.length ? view.cells.charCodeAt(i) - 48 : 0;
    const cls = cellClass(i, v, own.has(r + ',' + col));
    if (S.cells[i].getAttribute('class') !== cls) S.cells[i].setAttribute('class', cls);
  }
  renderRoles(view);
  if (S.wear) {
    paintWear();
    refreshWear();
  }
  describeCursor();
}

export function renderRoles(view) {
  const svg = $('grid');
  const { s, left, top } = S.layout;
  const c = S.card;
  for (const label of svg.querySelectorAll('text.label[data-channel]')) {
    const n = label.getAttribute('data-channel');
    const source = view.sources.includes(n), config = view.configurations.includes(n);
    const cls = 'label' + (source ? ' source' : '') + (config ? ' config' : '') +
      (c.columnOffered.length && c.columnNames.includes(n) && !c.columnOffered[c.columnNames.indexOf(n)] ? ' dim' : '');
    if (label.getAttribute('class') !== cls) label.setAttribute('class', cls);
    const text = (source ? 'S ' : '') + (config ? 'C ' : '') + n;
    if (label.textContent !== text) label.textContent = text;
  }
  const bands = [];
  for (const n of view.configurations) {
    const p = placeOf(n);
    if (!p) continue;
    if (p.row !== undefined) bands.push('<rect class="band-config" x="' + left + '" y="' + (top + p.row * s) + '" width="' + (c.columns * s) + '" height="' + s + '"/>');
    else bands.push('<rect class="band-config" x="' + (left + p.column * s) + '" y="' + top + '" width="' + s + '" height="' + (c.rows * s) + '"/>');
  }
  const g = svg.querySelector('#bands');
  const html = bands.join('');
  if (g && g.innerHTML !== html) g.innerHTML = html;
}

export function nameAt(r, col) {
  const c = S.card;
  return { row: c.rowNames[r], column: c.columnNames[col] };
}

// "r3 × c7", or "ch7 to com" on a switch card.
export function cellName(r, col) {
  const n = nameAt(r, col);
  return S.card.kind === 'channels' ? n.column + ' to ' + n.row : n.row + ' × ' + n.column;
}

export function stateText(v) {
  return v === 1 ? 'closed: the signal passes' : v === 2 ? 'relay closed, path open: no signal passes' : 'open';
}

export function describeCursor() {
  const c = S.card;
  if (!c || c.kind === 'none') { $('cursor').textContent = ''; return; }
  const { r, c: col } = S.cursor;
  const n = nameAt(r, col);
  const i = r * c.columns + col;
  const v = S.view && i < S.view.cells.length ? S.view.cells.charCodeAt(i) - 48 : 0;
  const own = S.view && ownCells(S.view.connections.filter((p) => p.mine !== false)).get(r + ',' + col);
  let text = cellName(r, col) + ': ' + stateText(v);
  if (own) text += ' (path ' + own.hops.join(' → ') + ' of this panel)';
  else if (v !== 0) text += ' (not a path of this panel)';
  if (c.columnOffered.length && !c.columnOffered[col]) text += ' — not switchable through the signal layer';
  if (S.wear && S.wear.available) text += ' — ' + wearText(r, col);
  $('cursor').textContent = text;
}

export function moveCursor(r, col, scroll) {
  const c = S.card;
  r = Math.max(0, Math.min(c.rows - 1, r));
  col = Math.max(0, Math.min(c.columns - 1, col));
  S.cursor = { r, c: col };
  const box = $('cursor-box');
  if (!box) return;
  const { s, left, top } = S.layout;
  const x = left + col * s, y = top + r * s;
  box.setAttribute('x', x);
  box.setAttribute('y', y);
  for (const label of $('grid').querySelectorAll('text.label.at')) label.classList.remove('at');
  describeCursor();
  if (scroll) {
    const wrap = $('grid-wrap');
    if (x < wrap.scrollLeft + left) wrap.scrollLeft = Math.max(0, x - left - s);
    else if (x + s > wrap.scrollLeft + wrap.clientWidth) wrap.scrollLeft = x + 2 * s - wrap.clientWidth;
    if (y < wrap.scrollTop + top) wrap.scrollTop = Math.max(0, y - top - s);
    else if (y + s > wrap.scrollTop + wrap.clientHeight) wrap.scrollTop = y + 2 * s - wrap.clientHeight;
  }
}

export async function toggle(r, col) {
  const c = S.card;
  const why = unavailable('clear');
  if (why && c.up) { say(why, true); return; }
  if (!c.up) {
    say('Bring ' + c.resource + ' up first: the panel switches only cards it has brought up (that initialises the card).', true);
    $('bring-up').focus();
    return;
  }
  if (c.columnOffered.length && !c.columnOffered[col]) {
    say(c.columnNames[col] + ' is not switchable through the signal layer on a ' + c.model + '.', true);
    return;
  }
  const n = nameAt(r, col);
  const own = ownCells(c.connections).get(r + ',' + col);
  const i = r * c.columns + col;
  const v = S.view && i < S.view.cells.length ? S.view.cells.charCodeAt(i) - 48 : 0;
  if (own) {
    await disconnectPath(own.a, own.b, own.mine === false ? ownerText(own) : '');
  } else if (v !== 0) {
    say(cellName(r, col) + ' is closed outside the signal layer (through the C interface): no program\'s path holds it (Initialise opens every relay of the card).', true);
  } else {
    const a = c.kind === 'channels' ? n.column : n.row, b = c.kind === 'channels' ? n.row : n.column;
    await pathAction('connect', { a, b }, 'connected ' + a + '->' + b);
  }
}
