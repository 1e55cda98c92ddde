// The system view: the cards of a switch system (xelpxi panel --system FILE),
// the wires between them and the endpoints by name; each route highlighted
// across its cards; two endpoints clicked in turn are routed.
import { api } from './api.js';
import { $, CHASSIS_POLL_MS, esc } from './state.js';

const COLOURS = ['#1f77b4', '#d62728', '#2ca02c', '#9467bd', '#ff7f0e', '#17becf', '#8c564b', '#e377c2'];
const V = { state: null, picked: null, hover: null, polling: false };

function sayHere(text, isError) {
  const s = $('system-status');
  s.textContent = text;
  s.classList.toggle('error', !!isError);
}

// Route name -> colour, and "alias/channel" -> the routes that hold it.
function routeColours(state) {
  const colour = {};
  state.routes.forEach((r, i) => { colour[r.name] = COLOURS[i % COLOURS.length]; });
  const holders = {};
  for (const r of state.routes) {
    for (const h of r.hops) {
      for (const ch of h.channels) (holders[h.card + '/' + ch] ||= []).push(r.name);
    }
  }
  return { colour, holders };
}

function portsOf(state, alias) {
  // The channels of a card the view shows: its endpoints and wired channels.
  const ports = new Map();
  const add = (channel, fields) => {
    const [card, ch] = channel.split('/');
    if (card !== alias) return;
    const key = card + '/' + ch.toLowerCase();
    ports.set(key, Object.assign(ports.get(key) || { key, channel: ch.toLowerCase() }, fields));
  };
  for (const e of state.endpoints) add(e.channel, { endpoint: e });
  for (const w of state.wires) {
    add(w.a, { wire: w.b });
    add(w.b, { wire: w.a });
  }
  return [...ports.values()].sort((a, b) => a.channel.localeCompare(b.channel, undefined, { numeric: true }));
}

function render() {
  const state = V.state;
  const { colour, holders } = routeColours(state);
  const cards = $('system-cards');
  cards.innerHTML = '';
  for (const card of state.cards) {
    const box = document.createElement('div');
    box.className = 'sys-card';
    box.innerHTML = '<h3>' + esc(card.alias) + ' <span class="dim">' + esc(card.model) + ' · ' + esc(card.resource) + '</span></h3>';
    for (const p of portsOf(state, card.alias)) {
      const held = holders[p.key] || [];
      const chip = document.createElement(p.endpoint ? 'button' : 'div');
      chip.className = 'port' + (p.endpoint ? ' endpoint' : ' wired');
      chip.dataset.key = p.key;
      if (p.endpoint) {
        chip.type = 'button';
        chip.dataset.endpoint = p.endpoint.name;
        chip.title = (p.endpoint.role ? p.endpoint.role + ' ' : '') + p.endpoint.name + ' on ' + p.key +
                     (p.endpoint.source ? ' (source)' : '') + ': click two endpoints to route them';
        if (V.picked === p.endpoint.name) chip.classList.add('picked');
      }
      chip.innerHTML = (p.endpoint ? '<b>' + esc(p.endpoint.name) + '</b> ' : '') + '<code>' + esc(p.channel) + '</code>' +
                       (p.endpoint && p.endpoint.source ? ' <span class="tag tag-source">S</span>' : '') +
                       (p.wire ? ' <span class="dim">⇄ ' + esc(p.wire) + '</span>' : '');
      if (held.length) {
        chip.style.borderColor = colour[held[0]];
        chip.style.boxShadow = 'inset 4px 0 0 ' + colour[held[0]];
        chip.dataset.routes = held.join(' ');
      }
      if (V.hover && held.includes(V.hover)) chip.classList.add('lit');
      box.appendChild(chip);
    }
    cards.appendChild(box);
  }
  drawWires(colour, holders);

  const list = $('system-routes');
  list.innerHTML = '';
  if (!state.routes.length) list.innerHTML = '<li class="dim">no route connected</li>';
  for (const r of state.routes) {
    const li = document.createElement('li');
    li.dataset.route = r.name;
    li.innerHTML = '<i class="swatch" style="background:' + colour[r.name] + '"></i><b>' + esc(r.name) + '</b> <code>' +
                   esc(r.path) + '</code> <span class="dim">' + r.relays + ' relay' + (r.relays === 1 ? '' : 's') +
                   (r.source ? ', carries ' + esc(r.source) : '') + '</span> ';
    const off = document.createElement('button');
    off.type = 'button';
    off.textContent = 'Disconnect';
    off.dataset.disconnect = r.name;
    li.appendChild(off);
    list.appendChild(li);
  }
  const named = $('system-named');
  named.innerHTML = '';
  for (const r of state.namedRoutes.concat(state.groups.map((g) => ({ name: g.name, group: true, routes: g.routes })))) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = (r.group ? 'group ' : '') + r.name;
    b.title = r.group ? r.routes.join(', ') : r.from + ' -> ' + r.to;
    b.dataset[r.group ? 'group' : 'named'] = r.name;
    named.appendChild(b);
  }
  $('system-nets').textContent = state.nets.length
    ? state.nets.map((n) => (n.endpoints.join(' + ') || '(no endpoint)') + ': ' + n.channels.join(' ')).join('\n')
    : 'no net';
}

// The wires as lines between their two channels' chips (over the cards).
function drawWires(colour, holders) {
  const svg = $('system-wires');
  const area = $('system-area').getBoundingClientRect();
  svg.setAttribute('width', area.width);
  svg.setAttribute('height', area.height);
  svg.innerHTML = '';
  const centre = (key, side) => {
    const el = document.querySelector('#system-cards [data-key="' + CSS.escape(key) + '"]');
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: (side > 0 ? r.right : r.left) - area.left, y: r.top + r.height / 2 - area.top, box: r };
  };
  for (const w of V.state.wires) {
    const [ka, kb] = [w.a, w.b].map((c) => { const [card, ch] = c.split('/'); return card + '/' + ch.toLowerCase(); });
    let a = centre(ka, 1), b = centre(kb, -1);
    if (!a || !b) continue;
    if (a.x > b.x) { a = centre(ka, -1); b = centre(kb, 1); }
    const held = holders[ka] || holders[kb] || [];
    const path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
    const dx = Math.max(30, Math.abs(b.x - a.x) / 2);
    path.setAttribute('d', 'M' + a.x + ',' + a.y + ' C' + (a.x + (a.x < b.x ? dx : -dx)) + ',' + a.y + ' ' +
                           (b.x + (a.x < b.x ? -dx : dx)) + ',' + b.y + ' ' + b.x + ',' + b.y);
    path.setAttribute('class', 'wire' + (held.length ? ' carrying' : '') + (V.hover && held.includes(V.hover) ? ' lit' : ''));
    if (held.length) path.style.stroke = colour[held[0]];
    svg.appendChild(path);
  }
}

async function load() {
  const r = await api('GET', '/api/system');
  if (r.status === 404) {
    $('system').hidden = true;
    return false;
  }
  $('system').hidden = false;
  if (!r.ok) {
    sayHere(r.data.error, true);
    return true;
  }
  V.state = r.data;
  $('system-file').textContent = r.data.file;
  render();
  return true;
}

async function act(method, path, body, done) {
  const r = await api(method, path, body);
  if (r.ok) sayHere(done(r.data));
  else sayHere((r.data.capability ? r.data.capability + ': ' : '') + r.data.error, true);
  await load();
}

function onClick(event) {
  const t = event.target.closest('button');
  if (!t) return;
  if (t.dataset.endpoint) {
    const name = t.dataset.endpoint;
    if (!V.picked || V.picked === name) {
      V.picked = V.picked === name ? null : name;
      sayHere(V.picked ? name + ' picked: click the endpoint to route it to' : '');
      render();
      return;
    }
    const from = V.picked;
    V.picked = null;
    act('POST', '/api/system/connect', { from, to: name }, (d) => 'connected ' + d.connected.map((x) => x.name + ': ' + x.path).join('; '));
  } else if (t.dataset.disconnect) {
    act('POST', '/api/system/disconnect', { name: t.dataset.disconnect }, () => 'disconnected ' + t.dataset.disconnect);
  } else if (t.dataset.named) {
    act('POST', '/api/system/connect', { route: t.dataset.named }, (d) => 'connected ' + d.connected.map((x) => x.name).join(', '));
  } else if (t.dataset.group) {
    act('POST', '/api/system/connect', { group: t.dataset.group }, (d) => 'connected ' + d.connected.map((x) => x.name).join(', '));
  } else if (t.id === 'system-clear') {
    act('POST', '/api/system/disconnect', { all: true }, () => 'every route disconnected');
  }
}

function onHover(event) {
  const li = event.target.closest('[data-route]');
  const name = li ? li.dataset.route : null;
  if (name === V.hover) return;
  V.hover = name;
  if (V.state) render();
}

async function start() {
  if (!(await load())) return;
  $('system').addEventListener('click', onClick);
  $('system-routes').addEventListener('mouseover', onHover);
  $('system-routes').addEventListener('mouseleave', onHover);
  window.addEventListener('resize', () => V.state && render());
  // Other programs' routes show within the chassis' poll.
  setInterval(() => { if (!document.hidden) load(); }, CHASSIS_POLL_MS);
}

start();
