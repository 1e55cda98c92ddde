// Which of the card's controls can act now, and why not: the same rules the
// server applies (409 while a firmware update runs on the card, one update
// at a time, a card must be brought up; 422 for what the type cannot do,
// from the capabilities the server gives).  An unavailable button looks
// disabled, says why in its tooltip, and says so on the status line when
// clicked: a click is never lost without a word.
import { $, S, bringUpWords } from './state.js';

// The card's buttons and what each needs.
const CARD_BUTTONS = {
  'bring-up': {},
  'clear': { up: true },
  'self-test': { up: true, capability: 'self_test', what: 'no self test' },
  'relay-test': { up: true, capability: 'relay_test', what: 'no module relay test' },
  'route-connect': { up: true },
  'route-disconnect': { up: true },
  'route-check': { up: true },
  'update': { up: true, capability: 'online_update', what: 'no firmware update', oneAtATime: true },
};

function has(capability) {
  return S.card.capabilities && S.card.capabilities.includes(capability);
}

// The reason a control cannot act now, or null.
export function unavailable(id) {
  const c = S.card;
  if (id === 'refresh') {
    return S.updatingCard ? 'A firmware update of ' + S.updatingCard + ' is running: the identities are read again when it has ended.' : null;
  }
  if (!c) return null;
  const need = CARD_BUTTONS[id] || { up: true };
  if (need.capability && !has(need.capability)) return 'The ' + c.model + ' has ' + need.what + '.';
  if (c.updating || S.updatingCard === c.resource) {
    return 'A firmware update of ' + c.resource + ' is running: the card takes no other call until it has ended.';
  }
  if (S.busy) return S.busy + ': wait until it has ended.';
  if (need.oneAtATime && S.updatingCard) {
    return 'A firmware update of ' + S.updatingCard + ' is running: updates run one at a time.';
  }
  if (need.up && !c.up) return 'Bring ' + c.resource + ' up first (' + bringUpWords() + ').';
  return null;
}

export function renderButtons() {
  for (const id of [...Object.keys(CARD_BUTTONS), 'refresh']) {
    const button = $(id);
    if (button.dataset.title === undefined) button.dataset.title = button.title;
    const why = unavailable(id);
    if (why) {
      button.setAttribute('aria-disabled', 'true');
      button.title = why;
    } else {
      button.removeAttribute('aria-disabled');
      button.title = button.dataset.title || '';
    }
  }
  const switching = unavailable('clear');
  for (const id of ['mark-source', 'mark-config']) $(id).disabled = switching !== null;
}
