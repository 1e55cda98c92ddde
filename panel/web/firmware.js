// The firmware update: the upload and the progress the server reports.
import { api, cardPath } from './api.js';
import { renderButtons } from './availability.js';
import { loadChassis } from './chassis.js';
import { $, S, say } from './state.js';

export function clock(seconds) {
  const s = Math.max(0, Math.round(seconds));
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
}

export function showUpdate(u) {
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

export async function loadUpdateStatus() {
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

export async function startUpdate(event) {
  event.preventDefault();
  const file = $('image').files[0];
  if (!file) { say('Choose an image file first.', true); $('image').focus(); return; }
  const resource = S.selected;
  S.busy = 'Sending ' + file.name + ' (' + file.size + ' bytes)';
  say(S.busy + '…');
  renderButtons();
  const r = await api('POST', cardPath(resource, 'firmware'), undefined, file);
  if (S.selected !== resource) { say(r.ok ? 'Firmware update under way.' : r.data.error, !r.ok, resource); return; }
  S.busy = null;
  renderButtons();
  if (!r.ok) {
    $('update-text').textContent = r.data.error;
    say(r.data.error, true);
    return;
  }
  showUpdate(r.data);
  say('Firmware update of ' + S.selected + ' under way.');
  loadUpdateStatus();
}
