// The soft front panel's page: plain JavaScript modules on the panel's JSON
// routes (docs/panel.md), loaded as they are (no build step).  The grid
// follows the card through a short poll of its view; every action goes
// through the server and the signal layer.  This module wires the page's
// controls and starts the polls.
import { api, cardPath } from './api.js';
import { renderButtons, unavailable } from './availability.js';
import { cardAction, disconnectPath, pathAction, pollView, renderMarks, selectCard } from './card.js';
import { loadChassis, renderChassis } from './chassis.js';
import { startUpdate } from './firmware.js';
import { buildGrid, cellName, describeCursor, moveCursor, stateText, toggle } from './grid.js';
import { $, S, CHASSIS_POLL_MS, POLL_MS, ZOOMS, esc, remoteMachine, say } from './state.js';
import { toggleWear } from './wear.js';
import { initScan, showScanOf } from './scan.js';

function routesText() {
  return $('route-text').value.trim();
}

// A click on a control that cannot act now says why instead of acting.
function guarded(id, handler) {
  $(id).addEventListener('click', (e) => {
    const why = unavailable(id);
    if (why) {
      e.preventDefault();
      say(why, true);
      return;
    }
    handler(e);
  });
}

let fitTimer = null;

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
  guarded('refresh', async () => {
    const r = await api('POST', '/api/refresh');
    if (!r.ok) { say(r.data.error, true); return; }
    S.chassis = r.data;
    renderChassis();
    say('identities read again');
  });
  guarded('bring-up', async () => {
    const wasUp = S.card.up;
    const resource = S.selected;
    const remote = remoteMachine();
    const done = remote ? ' is up: a session of ' + remote + ', its relays as they were'
      : wasUp ? ' initialised: every relay open' : ' is up: every relay open';
    const r = await cardAction('bring-up', undefined, resource + done, (wasUp ? (remote ? 'Reopening ' : 'Initialising ') : 'Bringing up ') + resource);
    if (r.ok) await loadChassis();
  });
  guarded('clear', () => cardAction('clear', undefined, 'every path of this panel disconnected'));
  guarded('self-test', async () => {
    const resource = S.selected;
    S.busy = 'Running the self test of ' + resource;
    say(S.busy + '…');
    renderButtons();
    const r = await api('POST', cardPath(resource, 'self-test'));
    if (S.selected !== resource) { say(r.ok ? 'self test done' : r.data.error, !r.ok, resource); return; }
    S.busy = null;
    renderButtons();
    const box = $('verdict');
    box.hidden = false;
    if (!r.ok) { box.className = 'verdict fail'; box.textContent = 'Self test not run: ' + r.data.error; say(r.data.error, true); return; }
    box.className = 'verdict ' + (r.data.passed ? 'pass' : 'fail');
    box.textContent = 'Self test ' + (r.data.passed ? 'PASSED' : 'FAILED') + ': ' + r.data.text;
    say('self test done');
    await pollView();
  });
  guarded('relay-test', async () => {
    const module = Number($('module').value);
    const resource = S.selected;
    S.busy = 'Running the relay test of module ' + module;
    say(S.busy + '…');
    renderButtons();
    const r = await api('POST', cardPath(resource, 'self-test'), { module });
    if (S.selected !== resource) { say(r.ok ? 'relay test done' : r.data.error, !r.ok, resource); return; }
    S.busy = null;
    renderButtons();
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
  // Zoom: the card fits the window until + or - sets a cell size, which the
  // card keeps (Fit goes back).
  const zoomTo = (size) => {
    S.zoom = size;
    if (size === 'fit') S.zoomOf.delete(S.selected); else S.zoomOf.set(S.selected, size);
    buildGrid();
  };
  $('zoom-in').addEventListener('click', () => {
    const next = ZOOMS.find((z) => z > S.layout.s);
    zoomTo(next || ZOOMS[ZOOMS.length - 1]);
  });
  $('zoom-out').addEventListener('click', () => {
    const smaller = ZOOMS.filter((z) => z < S.layout.s);
    zoomTo(smaller.length ? smaller[smaller.length - 1] : ZOOMS[0]);
  });
  $('zoom-fit').addEventListener('click', () => zoomTo('fit'));
  window.addEventListener('resize', () => {
    clearTimeout(fitTimer);
    fitTimer = setTimeout(() => { if (S.card && S.zoom === 'fit') buildGrid(); }, 100);
  });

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
    const why = unavailable('route-connect');
    if (why) { say(why, true); return; }
    cardAction('connect', { routes: routesText() }, 'connected ' + routesText());
  });
  guarded('route-disconnect', () => cardAction('disconnect', { routes: routesText() }, 'disconnected ' + routesText()));
  guarded('route-check', async () => {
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
  initScan();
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
    const b = e.target.closest('button[data-a]');
    if (!b) return;
    const why = unavailable('clear');
    if (why) { say(why, true); return; }
    const a = b.getAttribute('data-a'), z = b.getAttribute('data-b');
    disconnectPath(a, z, b.getAttribute('data-owner'));
  });
  $('firmware').addEventListener('submit', (e) => {
    e.preventDefault();
    const why = unavailable('update');
    if (why) { say(why, true); $('update-text').textContent = why; return; }
    startUpdate(e);
  });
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
  if (r.data.updating !== S.updatingCard) {
    S.updatingCard = r.data.updating;
    if (S.card) renderButtons();
  }
}, CHASSIS_POLL_MS);
