// Scans: the scan list box, its step counter, and the current step's
// crosspoints marked on the grid while the card scans.
import { api, cardPath } from './api.js';
import { placeOf } from './grid.js';
import { $, S, say } from './state.js';

const POLL_MS = 100;
let polling = null;
// Every action starts a new round of polls; an answer of an older round
// (a GET sent before an abort and answered after it) is dropped, so the
// box never goes back to a state the card has left.
let round = 0;

// Marks the cells of the step's paths (and only them) with "scan-step";
// the grid keeps the mark when it repaints (S.scanCells).
function markStep(step) {
  const cells = new Set();
  if (step && S.card && S.cells) {
    for (const [a, b] of step.paths) {
      const x = placeOf(a), y = placeOf(b);
      if (!x || !y) continue;
      const row = x.row !== undefined ? x.row : y.row;
      const column = x.column !== undefined ? x.column : y.column;
      if (row === undefined || column === undefined) continue;
      cells.add(row * S.card.columns + column);
    }
  }
  S.scanCells = cells;
  if (!S.cells) return;
  for (let i = 0; i < S.cells.length; i++) S.cells[i].classList.toggle('scan-step', cells.has(i));
}

function show(state) {
  const step = state.step;
  $('scan-count').textContent = state.scanning
    ? (step ? 'step ' + step.index + ' (' + state.steps + ' settled)' : 'starting…')
    : state.steps > 0 ? 'ended after ' + state.steps + ' step' + (state.steps === 1 ? '' : 's') + (state.aborted ? ' (aborted)' : '') : '';
  $('scan-abort').disabled = !state.scanning;
  $('scan-trigger').disabled = !state.scanning;  // the server says so when the scan's trigger is not software
  markStep(state.scanning ? step : null);
  if (state.failure) say(state.failure, true);
}

async function poll(resource, mine = round) {
  const r = await api('GET', cardPath(resource, 'scan'));
  if (resource !== S.selected || mine !== round) return;
  if (!r.ok) { say(r.data.error, true); return; }
  show(r.data);
  polling = r.data.scanning ? setTimeout(() => poll(resource, mine), POLL_MS) : null;
}

function pollAnew(resource) {
  if (polling) clearTimeout(polling);
  polling = null;
  round++;
  if (resource) poll(resource);
}

async function post(tail, body) {
  const resource = S.selected;
  if (!resource) return;
  const r = await api('POST', cardPath(resource, tail), body);
  if (!r.ok) { say(r.data.error, true); return; }
  pollAnew(resource);
}

export function initScan() {
  $('scan').addEventListener('submit', (e) => {
    e.preventDefault();
    post('scan', { list: $('scan-list').value, trigger: $('scan-trigger-kind').value,
                   delayMs: Number($('scan-delay').value) || 0 });
  });
  $('scan-abort').addEventListener('click', () => post('scan/abort'));
  $('scan-trigger').addEventListener('click', () => post('scan/trigger'));
}

// A newly selected card: its scan as it stands.
export function showScanOf(resource) {
  $('scan-count').textContent = '';
  markStep(null);
  pollAnew(resource);
}
