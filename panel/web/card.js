// The selected card: its head, buttons, channel roles, paths, and the
// short poll of its view; every change goes through the server.
import { api, cardPath } from './api.js';
import { renderChassis } from './chassis.js';
import { loadUpdateStatus } from './firmware.js';
import { applyView, buildGrid } from './grid.js';
import { $, S, esc, say } from './state.js';

export async function selectCard(resource) {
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

export function renderCardHead() {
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
  // The card's type says whether it has modules with a relay test, and how many.
  const relayTest = c.capabilities.includes('relay_test');
  $('module-test').hidden = !relayTest;
  if (relayTest && $('module').options.length !== c.modules) {
    $('module').innerHTML = '';
    for (let m = 1; m <= c.modules; m++) $('module').add(new Option('M' + m, String(m)));
  }
  $('mark-config-label').hidden = c.kind !== 'matrix';
  const select = $('mark-channel');
  const keep = select.value;
  select.innerHTML = c.channels.map((n) => '<option>' + esc(n) + '</option>').join('');
  if (c.channels.includes(keep)) select.value = keep;
  renderMarks();
  renderPaths();
}

export function renderMarks() {
  const c = S.card;
  const ch = $('mark-channel').value;
  $('mark-source').checked = c.sources.includes(ch);
  $('mark-config').checked = c.configurations.includes(ch);
}

export function renderPaths() {
  const list = $('paths');
  const paths = S.card.connections;
  if (paths.length === 0) { list.innerHTML = '<li class="dim">none</li>'; return; }
  list.innerHTML = paths.map((p, i) => '<li>' + esc(p.hops.join(' → ')) +
    ' <button type="button" data-path="' + i + '" aria-label="Disconnect ' + esc(p.a + '->' + p.b) + '">disconnect</button></li>').join('');
}

export async function pollView() {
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

export function showRefusal(data) {
  const box = $('refusal');
  box.hidden = false;
  box.innerHTML = 'Refused <code>' + esc(data.route || '') + '</code>: <code class="capability">' + esc(data.capability) + '</code> — ' +
    esc(data.reason || '') + '<br><span class="dim">' + esc(data.error) + '</span>';
}

// A request that changes the card; its answer is the card's.
export async function cardAction(tail, body, done) {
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
    // The identity shades a 7340's absent modules: the grid is drawn anew
    // before the head says the card is up.
    const redraw = JSON.stringify(r.data.identity) !== JSON.stringify(S.card.identity);
    S.card = r.data;
    if (redraw) buildGrid();
    renderCardHead();
  }
  if (done) say(done);
  await pollView();
  return r;
}

export function pathAction(kind, body, done) { return cardAction(kind, body, done); }
