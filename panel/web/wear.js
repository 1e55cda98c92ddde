// The relay-wear heat map over the grid.
import { api, cardPath } from './api.js';
import { describeCursor } from './grid.js';
import { $, S, esc, say } from './state.js';

export function wearAt(r, col) {
  const w = S.wear;
  if (!w || !w.available) return 0;
  return w.counts[r * w.columns + col] || 0;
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
  legend.innerHTML = 'Relay operations: 0 <span class="scale"></span> ' + max + (w.note ? ' <span class="dim">' + esc(w.note) + '</span>' : '');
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
