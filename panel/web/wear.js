// The relay-wear heat map over the grid.
import { api, cardPath } from './api.js';
import { describeCursor } from './grid.js';
import { $, S, esc, say } from './state.js';

export function wearAt(r, col) {
  const w = S.wear;
  if (!w || !w.available) return 0;
  return w.counts[r * w.columns + col] || 0;
}

// Share of the rated life, readable for small shares too.
function percent(fraction) {
  const p = 100 * fraction;
  return (p === 0 || p >= 0.01 ? p.toFixed(2) : p.toPrecision(2)) + ' %';
}

// The cursor cell's count, its relay and the share of its rated life.
export function wearText(r, col) {
  const w = S.wear;
  const n = wearAt(r, col);
  const relay = w.relays ? w.relays[r * w.columns + col] : '';
  let text = n + ' relay operations';
  if (relay) text += ' (relay ' + relay + (w.ratedOperations ? ', ' + percent(n / w.ratedOperations) + ' of its rated life' : '') + ')';
  return text;
}

export function paintWear() {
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
  let life = '';
  if (w.mostWorn && w.ratedOperations) {
    life = ' · most worn: relay ' + esc(w.mostWorn.relay) + ', ' + w.mostWorn.operations + ' operations, ' +
      percent(w.lifeUsed) + ' of its rated life (' + w.ratedOperations + ')';
  }
  legend.innerHTML = 'Relay operations: 0 <span class="scale"></span> ' + max + life + (w.note ? ' <span class="dim">' + esc(w.note) + '</span>' : '');
}

// While the map is shown, each change of the card's cells reads the counts
// again (the operations it made).
export async function refreshWear() {
  const resource = S.selected;
  const r = await api('GET', cardPath(resource, 'wear'));
  if (!S.wear || resource !== S.selected || !r.ok || !r.data.available) return;
  S.wear = r.data;
  paintWear();
  describeCursor();
}

export async function toggleWear() {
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
