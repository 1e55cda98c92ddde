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
  zoom: 'fit',        // 'fit' or a cell size in pixels; per card in zoomOf
  zoomOf: new Map(),
  perCard: new Map(), // resource -> { status, isError, routes }: what the card's own lines said
  busy: null,         // what runs on the selected card ("Bringing up PXI1::5::INSTR"), or null
  updatingCard: null, // the resource whose firmware update runs, or null
  actionSeq: 0,       // counts the card answers of actions: a view asked for before one is stale
  wear: null,
  viewInFlight: false,
  readError: null,    // why the selected card's last reading failed, as the view said
  updateTimer: null,
  layout: null,
};

export const $ = (id) => document.getElementById(id);

// The address of the remote machine whose cards the page shows (xelpxi
// panel --remote), or null for this machine's.
export function remoteMachine() {
  return (S.chassis && S.chassis.remote) || null;
}

// What bringing a card up does, for the buttons' words.
export function bringUpWords() {
  return remoteMachine() ? 'that opens a session of the remote service; no relay is touched' : 'that initialises it: every relay opens';
}

// Says text on the status line of a card (the selected one unless given):
// each card keeps its own line, shown again when it is selected.
export function say(text, isError, resource) {
  const card = resource === undefined ? S.selected : resource;
  if (card) {
    const kept = S.perCard.get(card) || { routes: '' };
    kept.status = text;
    kept.isError = !!isError;
    S.perCard.set(card, kept);
  }
  if (card !== S.selected) return;
  const s = $('status');
  s.textContent = text;
  s.classList.toggle('error', !!isError);
}

export function esc(text) {
  return String(text).replace(/[&<>"']/g, (ch) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[ch]));
}
