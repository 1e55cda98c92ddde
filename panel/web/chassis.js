// The chassis table: every card of the search, with its identity once up.
import { api } from './api.js';
import { selectCard } from './card.js';
import { $, S, bringUpWords, esc, remoteMachine, say } from './state.js';

// A remote machine's service serves no scans or module relay tests: their
// controls are not shown.
function showRemote() {
  const remote = remoteMachine();
  $('scan').hidden = !!remote;
  document.title = remote ? 'XelPxi soft front panel — remote machine ' + remote : 'XelPxi soft front panel';
  $('bring-up-all').title = 'Bring up every card of the chassis (' + bringUpWords() + ')';
}

export async function loadChassis() {
  const r = await api('GET', '/api/chassis');
  if (!r.ok) { say(r.data.error, true); return; }
  S.chassis = r.data;
  showRemote();
  $('mode').textContent = r.data.remote
    ? 'Remote machine ' + r.data.remote + ' (xelpxi serve): the grid shows every path its cards hold, with its owner. ' +
      'Scans and module relay tests are not served. Panel library ' + r.data.library
    : r.data.simulated
    ? 'Simulated chassis: the grid shows the relays each card holds, whoever set them. Library ' + r.data.library
    : 'This VISA cannot read relays back: the grid shows what this panel has set. Library ' + r.data.library;
  renderChassis();
  if (!S.selected) {
    const wanted = decodeURIComponent(location.hash.slice(1));
    const card = r.data.cards.find((c) => c.resource === wanted) || r.data.cards.find((c) => c.kind !== 'none') || r.data.cards[0];
    if (card) selectCard(card.resource);
  }
}

export function modulesCell(card) {
  const id = card.identity;
  if (!id || !id.modules || id.modules.length === 0) return card.modules > 0 ? '<span class="dim">bring up to read</span>' : '<span class="dim">—</span>';
  const present = id.modules.filter((m) => m.present).length;
  return '<span class="modules" aria-label="' + present + ' of ' + id.modules.length + ' modules present">' +
    id.modules.map((m) => '<i class="' + (m.present ? 'present' : '') + '" title="module ' + m.slot + (m.present ? ' present' : ' absent') +
      (m.serialNumber != null ? ', serial ' + m.serialNumber : '') + '"></i>').join('') + '</span>';
}

export function value(v, unit) {
  if (v === null || v === undefined) return '<span class="dim">—</span>';
  return esc(v) + (unit || '');
}

export function renderChassis() {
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
