// The panel's JSON routes (docs/panel.md) as the page calls them.

export function cardPath(resource, tail) {
  return '/api/cards/' + encodeURIComponent(resource) + (tail ? '/' + tail : '');
}

export async function api(method, path, body, raw) {
  const options = { method, headers: {} };
  if (raw !== undefined) {
    options.body = raw;
    options.headers['Content-Type'] = 'application/octet-stream';
  } else if (body !== undefined) {
    options.body = JSON.stringify(body);
    options.headers['Content-Type'] = 'application/json';
  } else if (method === 'POST') {
    options.body = '';
  }
  let response;
  try {
    response = await fetch(path, options);
  } catch (e) {
    return { ok: false, status: 0, data: { error: 'the panel does not answer (is xelpxi panel still running?)' } };
  }
  let data = null;
  try { data = await response.json(); } catch (e) { data = { error: 'HTTP ' + response.status }; }
  return { ok: response.ok, status: response.status, data };
}
