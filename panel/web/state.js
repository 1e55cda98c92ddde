// The page's state, shared by its modules, and the small helpers every module uses.

export const POLL_MS = 200;          // the live view: another program's path shows within half a second
export const CHASSIS_POLL_MS = 2000;
export const ZOOMS = [8, 10, 12, 14, 16, 18, 22, 26, 32];

export const S = {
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

export const $ = (id) => document.getElementById(id);

export function say(text, isError) {
  const s = $('status');
  s.textContent = text;
  s.classList.toggle('error', !!isError);
}

export function esc(text) {
  return String(text).replace(/[&<>"']/g, (ch) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[ch]));
}
