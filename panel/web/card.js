// The selected card: its head, buttons, channel roles, paths, and the
// short poll of its view; every change goes through the server.
import { api, cardPath } from './api.js';
import { renderChassis } from './chassis.js';
import { loadUpdateStatus } from './firmware.js';
import { renderButtons } from './availability.js';
import { applyView, buildGrid } from './grid.js';
import { $, S, esc, remoteMachine, say } from './state.js';
import { showScanOf } from './scan.js';

// The status line and the route text belong to the card they were said of.
function keepLines(resource) {
  if (!resource) return;
  const kept = S.perCard.get(resource) || { status: '', isError: false };
  kept.routes = $('route-text').value;
  S.perCard.set(resource, kept);
}

function showLines(resource) {
  const kept = S.perCard.get(resource) || { status: '', isError: false, routes: '' };
  $('route-text').value = kept.routes || '';
  const s = $('status');
  s.textContent = kept.status || '';
  s.classList.toggle('error', !!kept.isError);
}

export async function selectCard(resource) {
  if (S.selected !== resource) {
    keepLines(S.selected);
    S.busy = null;
  }
  S.selected = resource;
  showLines(resource);
  history.replaceState(null, '', '#' + encodeURIComponent(resource));
  const r = await api('GET', cardPath(resource));
  if (resource !== S.selected) return;
  if (!r.ok) { say(r.data.error, true); return; }
  S.card = r.data;
  S.view = null;
  S.readError = null;
  S.wear = null;
  $('wear').setAttribute('aria-pressed', 'false');
  $('wear-legend').hidden = true;
  S.cursor = { r: 0, c: 0 };
  S.zoom = S.zoomOf.get(resource) || 'fit';
  $('card').hidden = false;
  $('verdict').hidden = true;
  $('refusal').hidden = true;
  renderChassis();
  renderCardHead();
  buildGrid();
  await pollView();
  loadUpdateStatus();
  if (!remoteMachine()) showScanOf(resource);  // the remote service serves no scans
}

export function renderCardHead() {
  const c = S.card;
  const shape = c.kind === 'matrix' ? c.rows + ' rows × ' + c.columns + ' columns'
    : c.kind === 'channels' ? c.columns + ' channels to ' + c.rowNames[0] : 'no relays to switch';
  $('card-title').textContent = c.resource + ' — ' + c.model + ' (' + shape + ')';
  $('card-state').textContent = c.updating ? 'updating firmware' : S.busy ? S.busy.toLowerCase() + '…' : c.up ? 'up in this panel' : 'watching';
  $('card-state').classList.toggle('up', c.up);
  const simulated = S.chassis && S.chassis.simulated;
  const remote = remoteMachine();
  $('card-note').textContent = remote
    ? (c.up ? 'A card of ' + remote + ': clicking a cell connects or disconnects a path through its xelpxi serve. Every program\'s paths show, with their owners; disconnecting another\'s asks first.'
            : 'A card of ' + remote + ', not brought up: nothing is read of it. Bring up opens a session of its xelpxi serve (no relay is touched) to show and switch its paths.')
    : c.up
    ? (simulated ? 'Clicking a cell connects or disconnects a path through the signal layer. Every program\'s paths show, with their owners; disconnecting another program\'s path asks first.'
                 : 'Nothing can be read back from this VISA: the grid shows the paths this panel has set.')
    : (simulated ? 'Watching only: this panel has not brought the card up. Bring up initialises it (every relay opens) and lets you switch.'
                 : 'Not brought up: nothing is known of its relays. Bring up initialises it (every relay opens).');
  $('bring-up').textContent = c.up ? (remote ? 'Reopen' : 'Initialise') : 'Bring up';
  $('bring-up').dataset.title = remote ? 'Open a session of the remote service for the card (no relay is touched)'
    : 'Open and initialise the card: every relay opens';
  renderButtons();
  const relayTest = c.capabilities.includes('relay_test');
  $('module-test').hidden = !relayTest || !!remote;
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

// Every path on the card, every program's with its owner and a button to
// disconnect it (another program's asks first), and the relays closed
// through the C interface (the card cannot say by whom).
// "python3 (pid 4242, "sequencer")", "xelpxi (pid 9, ended: orphaned)".
export function ownerText(p) {
  if (!p.owner || !p.owner.pid) return 'an unknown program';
  let text = p.owner.program + ' (pid ' + p.owner.pid;
  if (p.owner.label) text += ', "' + p.owner.label + '"';
  return text + (p.orphaned ? ', ended: orphaned)' : ')');
}

// Disconnects a path; another program's only once the user agreed, naming it.
export async function disconnectPath(a, b, owner) {
  if (owner && !window.confirm('Disconnect ' + a + '->' + b + ' of ' + owner + '?')) return;
  await pathAction('disconnect', owner ? { a, b, everyone: true } : { a, b },
    'disconnected ' + a + '->' + b + (owner ? ' of ' + owner : ''));
}

export function renderPaths() {
  const list = $('paths');
  const paths = (S.view && S.view.resource === S.card.resource && S.view.paths) ||
    S.card.connections.map((p) => ({ ...p, mine: true, state: 'closed' }));
  const key = JSON.stringify(paths);
  if (key === list.dataset.key) return;
  list.dataset.key = key;
  if (paths.length === 0) { list.innerHTML = '<li class="dim">none</li>'; return; }
  list.innerHTML = paths.map((p) => {
    const broken = p.state === 'broken' ? ' <span class="owner">relay closed, path open: no signal passes</span>'
      : p.state === 'open' ? ' <span class="owner">open on the card: another program opened its relays</span>' : '';
    const button = ' <button type="button" data-a="' + esc(p.a) + '" data-b="' + esc(p.b) + '" data-owner="' +
      esc(p.mine ? '' : ownerText(p)) + '" aria-label="Disconnect ' + esc(p.a + '->' + p.b) + '">disconnect</button>';
    if (p.mine) return '<li>' + esc(p.hops.join(' → ')) + broken + button + '</li>';
    if (!p.owner) {
      return '<li class="other">' + esc(p.hops.join(' → ')) + ' <span class="owner">closed outside the signal layer</span>' + broken + '</li>';
    }
    return '<li class="other">' + esc(p.hops.join(' → ')) + ' <span class="owner">' + esc(ownerText(p)) + '</span>' + broken + button + '</li>';
  }).join('');
}

export async function pollView() {
  if (!S.selected || S.viewInFlight || !S.card) return;
  S.viewInFlight = true;
  const resource = S.selected;
  const seq = S.actionSeq;
  const r = await api('GET', cardPath(resource, 'view'));
  S.viewInFlight = false;
  if (resource !== S.selected) return;
  if (!r.ok) { say(r.data.error, true); return; }
  // Asked for before an action's answer came: older than what the page shows.
  if (seq !== S.actionSeq) return;
  const updatingCard = r.data.updatingCard;
  if (updatingCard !== S.updatingCard) {
    S.updatingCard = updatingCard;
    renderButtons();
  }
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
  if (r.data.readError !== S.readError) {  // said once, when it starts and when it ends
    if (r.data.readError) say('The card cannot be read now; the grid shows its last reading: ' + r.data.readError, true);
    else if (S.readError) say('the card is read again');
    S.readError = r.data.readError;
  }
  applyView(r.data, false);
  renderPaths();
}

export function showRefusal(data) {
  const box = $('refusal');
  box.hidden = false;
  box.innerHTML = 'Refused <code>' + esc(data.route || '') + '</code>: <code class="capability">' + esc(data.capability) + '</code> — ' +
    esc(data.reason || '') + '<br><span class="dim">' + esc(data.error) + '</span>';
}

// A request that changes the card; its answer is the card's.  busy: what
// the page says while it runs ("Bringing up PXI1::5::INSTR"); the card's
// other buttons wait for it.
export async function cardAction(tail, body, done, busy) {
  $('refusal').hidden = true;
  const resource = S.selected;
  if (busy) {
    S.busy = busy;
    say(busy + '…');
    renderCardHead();
  }
  const r = await api('POST', cardPath(resource, tail), body);
  S.actionSeq++;
  if (busy && S.selected === resource) S.busy = null;
  if (resource !== S.selected) {
    say(r.ok ? done : r.data.error, !r.ok, resource);
    return r;
  }
  if (!r.ok) {
    if (busy) renderCardHead();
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
  } else if (busy) {
    renderCardHead();
  }
  if (done) say(done);
  await pollView();
  return r;
}

export function pathAction(kind, body, done) { return cardAction(kind, body, done); }
