// The soft front panel's page: plain JavaScript on the panel's JSON routes
// (docs/panel.md).  The grid follows the card through a short poll of its
// view; every action goes through the server and the signal layer.
'use strict';

const POLL_MS = 200;          // the live view: another program's path shows within half a second
const CHASSIS_POLL_MS = 2000;
const ZOOMS = [8, 10, 12, 14, 16, 18, 22, 26, 32];

const S = {
  chassis: null,
  selected: null,     // resource
  card: null,         // the card's answer (channels, names, identity, paths)
  view: null,         // the last view
  cells: [],          // the cell elements, row-major
  cursor: { r: 0, c: 0 },
  zoom: 18,
  wear: null,
  viewInFlight: false,
  updateTimer: null,
  layout: null,
};

const $ = (id) => document.getElementById(id);
const SVG = 'http://www.w3.org/2000/svg';

function cardPath(resource, tail) {
  return '/api/cards/' + encodeURIComponent(resource) + (tail ? '/' + tail : '');
}

async function api(method, path, body, raw) {
  const options = { method, headers: {} };
  if (raw !== undefined) {
    options.body = raw;
    options.headers['Content-Type'] = 'application/octet-stream';
  } else if (body !== undefined) {
    options.body = JSON.stringify(body);
    options.headers['Content-Type'] = 'application/json';
  } else if (method === 'POST') {
    options.body = '';
  }
  let response;
  try {
    response = await fetch(path, options);
  } catch (e) {
    return { ok: false, status: 0, data: { error: 'the panel does not answer (is xelpxi panel still running?)' } };
  }
  let data = null;
  try { data = await response.json(); } catch (e) { data = { error: 'HTTP ' + response.status }; }
  return { ok: response.ok, status: response.status, data };
}

function say(text, isError) {
  const s = $('status');
  s.textContent = text;
  s.classList.toggle('error', !!isError);
}

function esc(text) {
  return String(text).replace(/[&<>"']/g, (ch) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[ch]));
}

// ------------------------------------------------------------------ chassis

async function loadChassis() {
  const r = await api('GET', '/api/chassis');
  if (!r.ok) { say(r.data.error, true); return; }
  S.chassis = r.data;
  $('mode').textContent = r.data.simulated
    ? 'Simulated chassis: the grid shows the relays each card holds, whoever set them. Library ' + r.data.library
    : 'This VISA cannot read relays back: the grid shows what this panel has set. Library ' + r.data.library;
  renderChassis();
  if (!S.selected) {
    const wanted = decodeURIComponent(location.hash.slice(1));
    const card = r.data.cards.find((c) => c.resource === wanted) || r.data.cards.find((c) => c.kind !== 'none') || r.data.cards[0];
    if (card) selectCard(card.resource);
  }
}

function modulesCell(card) {
  const id = card.identity;
  if (!id || !id.modules || id.modules.length === 0) return card.type === 9 ? '<span class="dim">bring up to read</span>' : '<span class="dim">—</span>';
  const present = id.modules.filter((m) => m.present).length;
  return '<span class="modules" aria-label="' + present + ' of ' + id.modules.length + ' modules present">' +
    id.modules.map((m) => '<i class="' + (m.present ? 'present' : '') + '" title="module ' + m.slot + (m.present ? ' present' : ' absent') +
      (m.serialNumber != null ? ', serial ' + m.serialNumber : '') + '"></i>').join('') + '</span>';
}

function value(v, unit) {
  if (v === null || v === undefined) return '<span class="dim">—</span>';
  return esc(v) + (unit || '');
}

function renderChassis() {
  const body = $('cards').querySelector('tbody');
  body.innerHTML = S.chassis.cards.map((c) => {
    const id = c.identity;
    const identity = id
      ? '<td>' + value(id.fpgaVersion) + '</td><td>' + value(id.serialNumber) + '</td><td>' + value(id.hardwareNumber) + '</td>' +
        '<td>' + (id.temperature === null ? value(null) : esc(id.temperature.toFixed(1)) + ' °C') + '</td><td>' + modulesCell(c) + '</td>'
      : '<td colspan="5" class="dim">' + (c.up ? 'identity not read' : 'read when the card is brought up') + '</td>';
    return '<tr class="' + (c.resource === S.selected ? 'selected' : '') + '">' +
      '<td><button type="button" class="select" data-resource="' + esc(c.resource) + '">' + esc(c.resource) + '</button></td>' +
      '<td>' + esc(c.model) + '</td><td>' + c.type + '</td>' + identity +
      '<td>' + (c.updating ? 'updating firmware' : c.up ? 'up' : '<span class="dim">not brought up</span>') +
      (c.identityError ? ' <span class="dim" title="' + esc(c.identityError) + '">(identity: error)</span>' : '') + '</td></tr>';
  }).join('');
}

// ------------------------------------------------------------------ card

async function selectCard(resource) {
  S.selected = resource;
  history.replaceState(null, '', '#' + encodeURIComponent(resource));
  const r = await api('GET', cardPath(resource));
  if (!r.ok) { say(r.data.error, true); return; }
  S.card = r.data;
  S.view = null;
  S.wear = null;
  $('wear').setAttribute('aria-pressed', 'false');
  $('wear-legend').hidden = true;
  S.cursor = { r: 0, c: 0 };
  S.zoom = r.data.columns > 60 ? 12 : r.data.columns > 30 ? 16 : 22;
  $('card').hidden = false;
  $('verdict').hidden = true;
  $('refusal').hidden = true;
  renderChassis();
  renderCardHead();
  buildGrid();
  await pollView();
  loadUpdateStatus();
}

function renderCardHead() {
  const c = S.card;
  const shape = c.kind === 'matrix' ? c.rows + ' rows × ' + c.columns + ' columns'
    : c.kind === 'channels' ? c.columns + ' channels to ' + c.rowNames[0] : 'no relays to switch';
  $('card-title').textContent = c.resource + ' — ' + c.model + ' (' + shape + ')';
  $('card-state').textContent = c.updating ? 'updating firmware' : c.up ? 'up in this panel' : 'watching';
  $('card-state').classList.toggle('up', c.up);
  const simulated = S.chassis && S.chassis.simulated;
  $('card-note').textContent = c.up
    ? (simulated ? 'Clicking a cell connects or disconnects a path through the signal layer. Cells closed by another program show too; this panel disconnects only its own paths.'
                 : 'Nothing can be read back from this VISA: the grid shows the paths this panel has set.')
    : (simulated ? 'Watching only: this panel has not brought the card up. Bring up initialises it (every relay opens) and lets you switch.'
                 : 'Not brought up: nothing is known of its relays. Bring up initialises it (every relay opens).');
  $('bring-up').textContent = c.up ? 'Initialise' : 'Bring up';
  for (const id of ['clear', 'self-test', 'relay-test', 'route-connect', 'route-disconnect', 'route-check', 'update', 'mark-source', 'mark-config']) {
    $(id).disabled = !c.up;
  }
  $('module-test').hidden = c.type !== 9;
  if (c.type === 9 && $('module').options.length === 0) {
    for (let m = 1; m <= 12; m++) $('module').add(new Option('M' + m, String(m)));
  }
  $('mark-config-label').hidden = c.kind !== 'matrix';
  const select = $('mark-channel');
  const keep = select.value;
  select.innerHTML = c.channels.map((n) => '<option>' + esc(n) + '</option>').join('');
  if (c.channels.includes(keep)) select.value = keep;
  renderMarks();
  renderPaths();
}

function renderMarks() {
  const c = S.card;
  const ch = $('mark-channel').value;
  $('mark-source').checked = c.sources.includes(ch);
  $('mark-config').checked = c.configurations.includes(ch);
}

function renderPaths() {
  const list = $('paths');
  const paths = S.card.connections;
  if (paths.length === 0) { list.innerHTML = '<li class="dim">none</li>'; return; }
  list.innerHTML = paths.map((p, i) => '<li>' + esc(p.hops.join(' → ')) +
    ' <button type="button" data-path="' + i + '" aria-label="Disconnect ' + esc(p.a + '->' + p.b) + '">disconnect</button></li>').join('');
}

// Cell (row, column) of a channel name, or null.
function placeOf(name) {
  const c = S.card;
  const r = c.rowNames.indexOf(name);
  if (r >= 0) return { row: r };
  const col = c.columnNames.indexOf(name);
  if (col >= 0) return { column: col };
  return null;
}

// "r,c" of every cell a path of this panel runs through.
function ownCells(connections) {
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

// ------------------------------------------------------------------ grid

function moduleAbsent(column) {
  const c = S.card;
  if (!c.moduleColumns || !c.identity || !c.identity.modules || c.identity.modules.length === 0) return false;
  const m = c.identity.modules[Math.floor(column / c.moduleColumns)];
  return m ? !m.present : false;
}

function buildGrid() {
  const c = S.card;
  const svg = $('grid');
  const s = S.zoom;
  const font = Math.max(8, Math.min(12, Math.round(s * 0.62)));
  const longestRow = Math.max(3, ...c.rowNames.map((n) => n.length));
  const longestCol = Math.max(2, ...c.columnNames.map((n) => n.length));
  const left = Math.round((longestRow + 2.5) * font * 0.65) + 8;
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

function cellClass(index, v, own) {
  const c = S.card;
  const col = index % c.columns;
  return 'cell v' + v + (own ? ' own' : '') + (c.columnOffered.length && !c.columnOffered[col] ? ' unoffered' : '') + (moduleAbsent(col) ? ' absent' : '');
}

function applyView(view, force) {
  S.view = view;
  const c = S.card;
  if (!c || c.kind === 'none' || S.cells.length === 0) return;
  const own = ownCells(view.connections);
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
  if (S.wear) paintWear();
  describeCursor();
}

function renderRoles(view) {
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

async function pollView() {
  if (!S.selected || S.viewInFlight) return;
  S.viewInFlight = true;
  const resource = S.selected;
  const r = await api('GET', cardPath(resource, 'view'));
  S.viewInFlight = false;
  if (resource !== S.selected) return;
  if (!r.ok) { say(r.data.error, true); return; }
  if (r.data.up !== S.card.up || JSON.stringify(r.data.connections) !== JSON.stringify(S.card.connections) ||
      JSON.stringify(r.data.sources) !== JSON.stringify(S.card.sources) ||
      JSON.stringify(r.data.configurations) !== JSON.stringify(S.card.configurations) || r.data.updating !== S.card.updating) {
    S.card.up = r.data.up;
    S.card.connections = r.data.connections;
    S.card.sources = r.data.sources;
    S.card.configurations = r.data.configurations;
    S.card.updating = r.data.updating;
    renderCardHead();
  }
  applyView(r.data, false);
}

// ------------------------------------------------------------------ cursor and clicks

function nameAt(r, col) {
  const c = S.card;
  return { row: c.rowNames[r], column: c.columnNames[col] };
}

// "r3 × c7", or "ch7 to com" on a switch card.
function cellName(r, col) {
  const n = nameAt(r, col);
  return S.card.kind === 'channels' ? n.column + ' to ' + n.row : n.row + ' × ' + n.column;
}

function stateText(v) {
  return v === 1 ? 'closed: the signal passes' : v === 2 ? 'relay closed, path open: no signal passes' : 'open';
}

function describeCursor() {
  const c = S.card;
  if (!c || c.kind === 'none') { $('cursor').textContent = ''; return; }
  const { r, c: col } = S.cursor;
  const n = nameAt(r, col);
  const i = r * c.columns + col;
  const v = S.view && i < S.view.cells.length ? S.view.cells.charCodeAt(i) - 48 : 0;
  const own = S.view && ownCells(S.view.connections).get(r + ',' + col);
  let text = cellName(r, col) + ': ' + stateText(v);
  if (own) text += ' (path ' + own.hops.join(' → ') + ' of this panel)';
  else if (v !== 0) text += ' (not a path of this panel)';
  if (c.columnOffered.length && !c.columnOffered[col]) text += ' — not switchable through the signal layer';
  if (S.wear && S.wear.available) text += ' — ' + wearAt(r, col) + ' relay operations';
  $('cursor').textContent = text;
}

function moveCursor(r, col, scroll) {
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

async function toggle(r, col) {
  const c = S.card;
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
    await pathAction('disconnect', { a: own.a, b: own.b }, 'disconnected ' + own.a + '->' + own.b);
  } else if (v !== 0) {
    say(cellName(r, col) + ' is closed by another program; this panel disconnects only its own paths (Initialise opens every relay of the card).', true);
  } else {
    const a = c.kind === 'channels' ? n.column : n.row, b = c.kind === 'channels' ? n.row : n.column;
    await pathAction('connect', { a, b }, 'connected ' + a + '->' + b);
  }
}

function showRefusal(data) {
  const box = $('refusal');
  box.hidden = false;
  box.innerHTML = 'Refused <code>' + esc(data.route || '') + '</code>: <code class="capability">' + esc(data.capability) + '</code> — ' +
    esc(data.reason || '') + '<br><span class="dim">' + esc(data.error) + '</span>';
}

// A request that changes the card; its answer is the card's.
async function cardAction(tail, body, done) {
  $('refusal').hidden = true;
  const resource = S.selected;
  const r = await api('POST', cardPath(resource, tail), body);
  if (resource !== S.selected) return r;
  if (!r.ok) {
    if (r.data.capability) showRefusal(r.data);
    say(r.data.error, true);
    return r;
  }
  if (r.data.channels) {
    S.card = r.data;
    renderCardHead();
  }
  if (done) say(done);
  await pollView();
  return r;
}

function pathAction(kind, body, done) { return cardAction(kind, body, done); }

// ------------------------------------------------------------------ wear

function wearAt(r, col) {
  const w = S.wear;
  if (!w || !w.available) return 0;
  return w.counts[r * w.columns + col] || 0;
}

function paintWear() {
  const w = S.wear;
  const c = S.card;
  const max = Math.max(1, ...w.counts);
  S.cells.forEach((cell, i) => {
    const r = Math.floor(i / c.columns), col = i % c.columns;
    const n = wearAt(r, col);
    const t = n / max;
    const rect = cell.firstChild;
    if (n === 0) rect.style.fill = '';
    else rect.style.fill = 'hsl(' + Math.round(40 - 40 * t) + ', 90%, ' + Math.round(88 - 40 * t) + '%)';
  });
  const legend = $('wear-legend');
  legend.hidden = false;
  legend.innerHTML = 'Relay operations: 0 <span class="scale"></span> ' + max + (w.note ? ' <span class="dim">' + esc(w.note) + '</span>' : '');
}

async function toggleWear() {
  const button = $('wear');
  if (S.wear) {
    S.wear = null;
    button.setAttribute('aria-pressed', 'false');
    $('wear-legend').hidden = true;
    for (const cell of S.cells) cell.firstChild.style.fill = '';
    describeCursor();
    return;
  }
  const r = await api('GET', cardPath(S.selected, 'wear'));
  if (!r.ok) { say(r.data.error, true); return; }
  if (!r.data.available) { say(r.data.message, true); return; }
  S.wear = r.data;
  button.setAttribute('aria-pressed', 'true');
  paintWear();
  describeCursor();
}

// ------------------------------------------------------------------ firmware

function clock(seconds) {
  const s = Math.max(0, Math.round(seconds));
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
}

function showUpdate(u) {
  const bar = $('update-bar');
  const text = $('update-text');
  if (u.state === 'idle') { bar.hidden = true; text.textContent = ''; return; }
  bar.hidden = false;
  if (u.state === 'erasing') {
    bar.removeAttribute('value');
    text.textContent = 'Erasing the image area: ' + clock(u.elapsedSeconds) + ' of about ' + clock(u.eraseSeconds) + '.';
  } else if (u.state === 'programming') {
    bar.value = u.fraction;
    text.textContent = 'Programming: chunk ' + u.chunks + ' of ' + u.expectedChunks + ' (' + u.bytes + ' bytes).';
  } else {
    bar.value = u.state === 'finished' ? 1 : u.fraction;
    text.textContent = (u.state === 'finished' ? 'Finished: ' : 'Failed: ') + u.message;
  }
}

async function loadUpdateStatus() {
  clearTimeout(S.updateTimer);
  const resource = S.selected;
  const r = await api('GET', cardPath(resource, 'firmware'));
  if (!r.ok || resource !== S.selected) return;
  showUpdate(r.data);
  if (r.data.state === 'erasing' || r.data.state === 'programming') {
    S.updateTimer = setTimeout(loadUpdateStatus, 400);
  } else if (S.card.updating) {
    await loadChassis();
  }
}

async function startUpdate(event) {
  event.preventDefault();
  const file = $('image').files[0];
  if (!file) { say('Choose an image file first.', true); $('image').focus(); return; }
  say('Sending ' + file.name + ' (' + file.size + ' bytes)…');
  const r = await api('POST', cardPath(S.selected, 'firmware'), undefined, file);
  if (!r.ok) {
    $('update-text').textContent = r.data.error;
    say(r.data.error, true);
    return;
  }
  showUpdate(r.data);
  say('Firmware update of ' + S.selected + ' under way.');
  loadUpdateStatus();
}

// ------------------------------------------------------------------ wiring

function routesText() {
  return $('route-text').value.trim();
}

function wire() {
  $('cards').addEventListener('click', (e) => {
    const b = e.target.closest('button.select');
    if (b) selectCard(b.getAttribute('data-resource'));
  });
  $('bring-up-all').addEventListener('click', async () => {
    const failed = [];
    for (const c of S.chassis.cards) {
      if (c.up) continue;
      say('Bringing up ' + c.resource + '…');
      const r = await api('POST', cardPath(c.resource, 'bring-up'));
      if (!r.ok) failed.push(c.resource + ': ' + r.data.error);
    }
    await loadChassis();
    if (S.selected) await selectCard(S.selected);
    say(failed.length ? 'Not brought up: ' + failed.join('; ') : 'every card is up', failed.length > 0);
  });
  $('refresh').addEventListener('click', async () => {
    const r = await api('POST', '/api/refresh');
    if (!r.ok) { say(r.data.error, true); return; }
    S.chassis = r.data;
    renderChassis();
    say('identities read again');
  });
  $('bring-up').addEventListener('click', async () => {
    const wasUp = S.card.up;
    say((wasUp ? 'Initialising ' : 'Bringing up ') + S.selected + '…');
    const r = await cardAction('bring-up', undefined, S.selected + (wasUp ? ' initialised: every relay open' : ' is up: every relay open'));
    if (r.ok) { await loadChassis(); buildGrid(); await pollView(); }
  });
  $('clear').addEventListener('click', () => cardAction('clear', undefined, 'every path of this panel disconnected'));
  $('self-test').addEventListener('click', async () => {
    say('Self test of ' + S.selected + '…');
    const resource = S.selected;
    const r = await api('POST', cardPath(resource, 'self-test'));
    const box = $('verdict');
    box.hidden = false;
    if (!r.ok) { box.className = 'verdict fail'; box.textContent = 'Self test not run: ' + r.data.error; say(r.data.error, true); return; }
    box.className = 'verdict ' + (r.data.passed ? 'pass' : 'fail');
    box.textContent = 'Self test ' + (r.data.passed ? 'PASSED' : 'FAILED') + ': ' + r.data.text;
    say('self test done');
    await pollView();
  });
  $('relay-test').addEventListener('click', async () => {
    const module = Number($('module').value);
    say('Relay test of module ' + module + '…');
    const r = await api('POST', cardPath(S.selected, 'self-test'), { module });
    const box = $('verdict');
    box.hidden = false;
    if (!r.ok) { box.className = 'verdict fail'; box.textContent = 'Relay test not run: ' + r.data.error; say(r.data.error, true); return; }
    box.className = 'verdict ' + (r.data.passed ? 'pass' : 'fail');
    box.textContent = 'Relay test of module ' + r.data.module + (r.data.passed ? ' PASSED: every word as a good module\'s'
      : ' FAILED: words ' + r.data.differingWords.join(', ') + ' differ from a good module\'s');
    say('relay test done');
    await pollView();
  });
  $('wear').addEventListener('click', toggleWear);
  $('zoom-in').addEventListener('click', () => { const i = ZOOMS.indexOf(S.zoom); S.zoom = ZOOMS[Math.min(ZOOMS.length - 1, (i < 0 ? 4 : i) + 1)]; buildGrid(); });
  $('zoom-out').addEventListener('click', () => { const i = ZOOMS.indexOf(S.zoom); S.zoom = ZOOMS[Math.max(0, (i < 0 ? 4 : i) - 1)]; buildGrid(); });

  const grid = $('grid');
  grid.addEventListener('click', (e) => {
    const cell = e.target.closest('g.cell');
    if (cell) {
      const r = Number(cell.getAttribute('data-r')), col = Number(cell.getAttribute('data-c'));
      moveCursor(r, col, false);
      toggle(r, col);
      return;
    }
    const label = e.target.closest('text.label[data-channel]');
    if (label && S.card.channels.includes(label.getAttribute('data-channel'))) {
      $('mark-channel').value = label.getAttribute('data-channel');
      renderMarks();
      $('mark-channel').focus();
    }
  });
  grid.addEventListener('mouseover', (e) => {
    const cell = e.target.closest('g.cell');
    if (!cell) return;
    const r = Number(cell.getAttribute('data-r')), col = Number(cell.getAttribute('data-c'));
    const i = r * S.card.columns + col;
    const v = S.view && i < S.view.cells.length ? S.view.cells.charCodeAt(i) - 48 : 0;
    $('cursor').textContent = cellName(r, col) + ': ' + stateText(v);
  });
  grid.addEventListener('mouseleave', describeCursor);
  grid.addEventListener('keydown', (e) => {
    if (!S.card || S.card.kind === 'none') return;
    const { r, c } = S.cursor;
    const moves = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] };
    if (moves[e.key]) {
      e.preventDefault();
      const step = e.shiftKey ? 5 : 1;
      moveCursor(r + moves[e.key][0] * step, c + moves[e.key][1] * step, true);
    } else if (e.key === 'Home') {
      e.preventDefault(); moveCursor(r, 0, true);
    } else if (e.key === 'End') {
      e.preventDefault(); moveCursor(r, S.card.columns - 1, true);
    } else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault(); toggle(r, c);
    } else if (e.key === '+' || e.key === '=') {
      $('zoom-in').click();
    } else if (e.key === '-') {
      $('zoom-out').click();
    }
  });
  grid.addEventListener('focus', describeCursor);

  $('routes').addEventListener('submit', (e) => {
    e.preventDefault();
    cardAction('connect', { routes: routesText() }, 'connected ' + routesText());
  });
  $('route-disconnect').addEventListener('click', () => cardAction('disconnect', { routes: routesText() }, 'disconnected ' + routesText()));
  $('route-check').addEventListener('click', async () => {
    const m = /^\s*([^\s;>-]+)\s*->\s*([^\s;]+)\s*;?\s*$/.exec($('route-text').value);
    if (!m) { say('Can connect? asks about one route: a->b', true); return; }
    const r = await api('GET', cardPath(S.selected, 'can-connect') + '?a=' + encodeURIComponent(m[1]) + '&b=' + encodeURIComponent(m[2]));
    if (!r.ok) { say(r.data.error, true); return; }
    const box = $('refusal');
    box.hidden = false;
    box.innerHTML = '<code>' + esc(r.data.route) + '</code>: <code class="capability">' + esc(r.data.capability) + '</code> — ' + esc(r.data.reason);
    say(r.data.route + ': ' + r.data.capability);
  });
  $('marks').addEventListener('submit', (e) => e.preventDefault());
  $('mark-channel').addEventListener('change', renderMarks);
  $('mark-source').addEventListener('change', async (e) => {
    const channel = $('mark-channel').value;
    const r = await cardAction('source', { channel, source: e.target.checked }, channel + (e.target.checked ? ' is a source channel' : ' is no source channel'));
    if (!r.ok) renderMarks();
  });
  $('mark-config').addEventListener('change', async (e) => {
    const channel = $('mark-channel').value;
    const r = await cardAction('configuration', { channel, configuration: e.target.checked },
      channel + (e.target.checked ? ' is a configuration channel' : ' is no configuration channel'));
    if (!r.ok) renderMarks();
  });
  $('paths').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-path]');
    if (!b) return;
    const p = S.card.connections[Number(b.getAttribute('data-path'))];
    if (p) pathAction('disconnect', { a: p.a, b: p.b }, 'disconnected ' + p.a + '->' + p.b);
  });
  $('firmware').addEventListener('submit', startUpdate);
}

wire();
loadChassis();
setInterval(pollView, POLL_MS);
setInterval(async () => {
  const r = await api('GET', '/api/chassis');
  if (!r.ok) return;
  const before = JSON.stringify(S.chassis && S.chassis.cards);
  S.chassis = r.data;
  if (JSON.stringify(r.data.cards) !== before) renderChassis();
}, CHASSIS_POLL_MS);
