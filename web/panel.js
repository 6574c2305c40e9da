// The web panel: the unit's screen on a canvas (tiles over a WebSocket),
// its six keys, the readings as text and plots of the last 10 minutes.
'use strict';

const $ = (id) => document.getElementById(id);
const LONG_MS = 600;          // a key held this long is a long press
const STALE_MS = 3000;        // no word from the unit for this long: banner
const HISTORY_MS = 2000;      // plots refreshed this often

// What the browser tests read: counts and times of what arrived.
window.zjPanel = { tiles: 0, states: 0, lastTileAt: 0, lastStateAt: 0, state: null, connected: false };

let session = sessionStorage.getItem('zjSession') || '';
let socket = null;
let lastWord = 0;
let historyTimer = null;
let tileChain = Promise.resolve();

function banner(text) {
  const b = $('banner');
  b.textContent = text || '';
  b.hidden = !text;
}

function showLogin(msg) {
  $('panel').hidden = true;
  $('login').hidden = false;
  $('loginMsg').textContent = msg || '';
  banner('');
  if (socket) { socket.onclose = null; socket.close(); socket = null; }
  if (historyTimer) { clearInterval(historyTimer); historyTimer = null; }
  hist = null;
  histAsked = 0;
  histFetched = false;
}

async function api(path, opts) {
  opts = opts || {};
  opts.credentials = 'same-origin';
  opts.headers = Object.assign({}, opts.headers || {}, session ? { 'X-ZorJib-Session': session } : {});
  const r = await fetch(path, opts);
  if (r.status === 401) { session = ''; sessionStorage.removeItem('zjSession'); showLogin('Log in again.'); }
  return r;
}

async function start() {
  const r = await fetch('/api/session', { credentials: 'same-origin' });
  if (r.status !== 200) { showLogin(''); return; }
  session = (await r.json()).session;
  sessionStorage.setItem('zjSession', session);
  $('login').hidden = true;
  $('panel').hidden = false;
  connect();
  drawHistory();
  historyTimer = setInterval(drawHistory, HISTORY_MS);
}

$('loginForm').addEventListener('submit', async (e) => {
  e.preventDefault();
  const body = new URLSearchParams({ passphrase: $('passphrase').value });
  $('passphrase').value = '';
  const r = await fetch('/login', { method: 'POST', body, credentials: 'same-origin' });
  if (r.status === 200) { start(); return; }
  $('loginMsg').textContent = (await r.text()).trim() || ('Refused (' + r.status + ')');
});

$('logout').addEventListener('click', async () => {
  await api('/logout', { method: 'POST' });
  session = '';
  sessionStorage.removeItem('zjSession');
  showLogin('Logged out.');
});

// ---- the live panel ----

function connect() {
  const url = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws';
  socket = new WebSocket(url, 'zorjib-panel');
  socket.binaryType = 'arraybuffer';
  socket.onopen = () => { window.zjPanel.connected = true; lastWord = performance.now(); };
  socket.onmessage = (ev) => {
    lastWord = performance.now();
    if (typeof ev.data === 'string') showState(JSON.parse(ev.data));
    else drawTile(ev.data);
  };
  socket.onclose = () => {
    window.zjPanel.connected = false;
    banner('No link to the unit: connecting again...');
    socket = null;
    setTimeout(reconnect, 2000);
  };
}

// While the unit is away the session is asked for every 2 s: a restarted
// unit no longer knows it (401: the login page), a running one takes the
// socket again.
async function reconnect() {
  if ($('panel').hidden) return;
  try {
    const r = await api('/api/session');
    if (r.status === 200) { connect(); return; }
    if (r.status === 401) return;
  } catch { /* the unit is not up */ }
  setTimeout(reconnect, 2000);
}

function drawTile(buf) {
  const v = new DataView(buf);
  const x = v.getUint16(0, true), y = v.getUint16(2, true);
  const blob = new Blob([new Uint8Array(buf, 8)], { type: 'image/png' });
  // Tiles are drawn in the order they came, each decoded before the next.
  tileChain = tileChain.then(() => createImageBitmap(blob)).then((bmp) => {
    $('screen').getContext('2d').drawImage(bmp, x, y);
    bmp.close();
    window.zjPanel.tiles++;
    window.zjPanel.lastTileAt = performance.now();
  }).catch(() => {});
}

function fmt(v, d, unit) { return v === null || v === undefined ? '--' : Number(v).toFixed(d) + (unit ? ' ' + unit : ''); }

function showState(s) {
  window.zjPanel.state = s;
  window.zjPanel.states++;
  window.zjPanel.lastStateAt = performance.now();
  const rows = [
    ['Frequency', s.freq_hz ? (s.freq_hz / 1e6).toFixed(3) + ' MHz' : '--'],
    ['Band', s.band || '--'],
    ['Forward', fmt(s.fwd_w, 1, 'W')], ['Reflected', fmt(s.refl_w, 1, 'W')],
    ['SWR', fmt(s.swr, 2)], ['Drive', fmt(s.input_w, 2, 'W')],
    ['Temperature 1', fmt(s.temp1_c, 1, '\u00b0C')], ['Temperature 2', fmt(s.temp2_c, 1, '\u00b0C')],
    ['Supply', fmt(s.supply_v, 1, 'V')], ['Current', fmt(s.current_a, 2, 'A')],
    ['Antenna', String(s.antenna)], ['Attenuator', s.attenuator_db + ' dB'],
    ['Mode', s.operate ? 'Operate' : 'Stand-by'], ['Tuning', s.tuning ? 'yes' : 'no'],
    ['Bank', String(s.bank)], ['Interface', s.interface],
    ['Screen', String(s.screen)],
  ];
  const tb = $('readings').tBodies[0];
  tb.replaceChildren(...rows.map(([k, v]) => {
    const tr = document.createElement('tr');
    const a = document.createElement('td'); a.textContent = k;
    const b = document.createElement('td'); b.textContent = v;
    tr.append(a, b);
    return tr;
  }));
  const ul = $('errors');
  if (!s.errors.length) {
    const li = document.createElement('li'); li.className = 'none'; li.textContent = 'none';
    ul.replaceChildren(li);
  } else {
    ul.replaceChildren(...s.errors.map((e) => {
      const li = document.createElement('li'); li.textContent = e.code + ': ' + e.text; return li;
    }));
  }
  banner(s.link_ok ? '' : 'Readings stale: the amplifier\u2019s controller does not answer');
}

setInterval(() => {
  if (socket && socket.readyState === WebSocket.OPEN && window.zjPanel.state && window.zjPanel.state.link_ok === false) return;
  if (!socket && !$('panel').hidden) banner('No link to the unit: connecting again...');
}, STALE_MS);

// ---- keys: click, hold for a long press, or the keyboard's 1 to 6 ----

function pressKey(key, long) {
  return api('/api/key', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                           body: JSON.stringify({ key, long }) });
}

function holdable(el, key) {
  let timer = null, fired = false;
  const down = () => {
    if (timer) return;
    fired = false;
    el.classList.add('down');
    timer = setTimeout(() => { fired = true; pressKey(key, true); }, LONG_MS);
  };
  const up = (send) => {
    if (!timer) return;
    clearTimeout(timer); timer = null;
    el.classList.remove('down');
    if (!fired && send) pressKey(key, false);
  };
  return { down, up };
}

const keyHolds = {};
document.querySelectorAll('.keys button').forEach((b) => {
  const key = Number(b.dataset.key);
  const h = holdable(b, key);
  keyHolds[key] = h;
  b.addEventListener('pointerdown', (e) => { e.preventDefault(); b.setPointerCapture(e.pointerId); h.down(); });
  b.addEventListener('pointerup', () => h.up(true));
  b.addEventListener('pointercancel', () => h.up(false));
  b.addEventListener('contextmenu', (e) => e.preventDefault());
});
document.addEventListener('keydown', (e) => {
  if ($('panel').hidden || e.repeat || !/^[1-6]$/.test(e.key)) return;
  keyHolds[Number(e.key)].down();
});
document.addEventListener('keyup', (e) => {
  if (/^[1-6]$/.test(e.key) && keyHolds[Number(e.key)]) keyHolds[Number(e.key)].up(true);
});

// ---- plots of the last 10 minutes ----

const PLOTS = [
  { key: 'fwd_w', label: 'Forward power, W', colour: '#5ad' },
  { key: 'swr', label: 'SWR', colour: '#ea5' },
  { key: 'temp1_c', label: 'Temperature 1, \u00b0C', colour: '#e66' },
  { key: 'temp2_c', label: 'Temperature 2, \u00b0C', colour: '#c6e' },
];

// The samples of the plots, kept here: the last 10 minutes are asked for
// once (after each login), then the page adds a sample a second of the state
// the socket keeps up to date, so a page left open asks the unit for nothing.
const HISTORY_S = 600;
let hist = null;              // { t: [ms, page clock], fwd_w: [...], ... }, oldest first
let histAsked = 0;            // page clock of the last drawing
let histFetched = false;

function historyReset() {
  hist = Object.fromEntries([['t', []], ...PLOTS.map((p) => [p.key, []]), ['supply_v', []]]);
}

function historyAdd(t, get) {
  const last = hist.t.length ? hist.t[hist.t.length - 1] : -Infinity;
  if (t <= last + 500) return;  // a second already held
  hist.t.push(t);
  for (const key of Object.keys(hist)) if (key !== 't') hist[key].push(get(key));
}

async function drawHistory() {
  const now = Date.now();
  if (!histFetched) {
    const r = await api('/api/history?seconds=' + HISTORY_S);
    if (r.status !== 200) return;
    const h = await r.json(), at = Date.now();
    historyReset();
    h.age_s.forEach((age, k) => historyAdd(at - age * 1000, (key) => (h[key] ? h[key][k] : null)));
    histFetched = true;
  }
  const s = window.zjPanel.state;
  if (s && window.zjPanel.connected) {
    // The seconds since the last drawing, each with the state as it stands.
    const from = Math.max(histAsked, now - HISTORY_MS);
    for (let t = Math.ceil(from / 1000) * 1000; t <= now; t += 1000) historyAdd(t, (key) => (key in s ? s[key] : null));
  }
  while (hist.t.length && hist.t[0] < now - HISTORY_S * 1000) for (const key of Object.keys(hist)) hist[key].shift();
  histAsked = now;
  const h = hist;
  window.zjPanel.history = h;
  const c = $('plots'), g = c.getContext('2d');
  const W = c.width, H = c.height / PLOTS.length;
  g.clearRect(0, 0, c.width, c.height);
  g.font = '12px sans-serif';
  PLOTS.forEach((p, i) => {
    const y0 = i * H, vals = h[p.key];
    const nums = vals.filter((v) => v !== null);
    let lo = Math.min(0, ...nums), hi = Math.max(1, ...nums);
    if (p.key === 'swr') lo = 1, hi = Math.max(2, hi);
    g.fillStyle = '#222'; g.fillRect(0, y0 + 1, W, H - 2);
    g.fillStyle = '#aaa';
    g.fillText(p.label + '  ' + (nums.length ? nums[nums.length - 1].toFixed(1) : '--'), 4, y0 + 14);
    g.fillText(hi.toFixed(1), W - 40, y0 + 14);
    g.strokeStyle = p.colour; g.lineWidth = 1.5; g.beginPath();
    let pen = false;
    vals.forEach((v, k) => {
      if (v === null) { pen = false; return; }
      const x = W - ((histAsked - h.t[k]) / (HISTORY_S * 1000)) * W;
      const y = y0 + H - 4 - ((v - lo) / (hi - lo || 1)) * (H - 22);
      if (pen) g.lineTo(x, y); else g.moveTo(x, y);
      pen = true;
    });
    g.stroke();
  });
  g.fillStyle = '#777';
  g.fillText('-10 min', 4, c.height - 4);
  g.fillText('now', W - 26, c.height - 4);
}

start();
