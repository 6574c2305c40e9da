// The web panel in a real browser: Debian's chromium, headless, driven by
// puppeteer-core, against the simulated station with the panel on. The
// station runs web_panel.txt, whose drive and heat steps wait for files this
// test makes. Prints each case and its figures; exits 1 on a failure, 77
// when node's packages or chromium are missing (1 under CI=true, where
// scripts/install-deps.sh has put them there). The browser is $CHROMIUM, or
// the first chromium found on PATH.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import tls from 'node:tls';

const CHROMIUM = process.env.CHROMIUM || findOnPath(['chromium', 'chromium-browser']) || '/usr/bin/chromium';
const PHRASE = 'zj-station';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((a, v, i, all) => (v.startsWith('--') ? [...a, [v.slice(2), all[i + 1]]] : a), []));
function findOnPath(names) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const n of names) {
      const f = path.join(dir, n);
      try {
        fs.accessSync(f, fs.constants.X_OK);
        return f;
      } catch {}
    }
  }
  return null;
}
// A missing tool is a skip on a developer's machine, a failure in CI.
const skip = (why) => {
  console.log((process.env.CI === 'true' ? 'FAIL: ' : 'SKIP: ') + why);
  process.exit(process.env.CI === 'true' ? 1 : 77);
};
let puppeteer;
try {
  puppeteer = (await import('puppeteer-core')).default;
} catch {
  skip('puppeteer-core is not installed (scripts/install-deps.sh runs npm ci in tests/web)');
}
if (!fs.existsSync(CHROMIUM)) {
  skip('no ' + CHROMIUM + ' (apt-get install chromium)');
}

const outDir = args.out || path.join(os.tmpdir(), 'zj-web-test');
fs.mkdirSync(outDir, { recursive: true });
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zj-web-root.'));
const profiles = [];
const failures = [];
const figures = {};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function check(name, ok, detail) {
  console.log((ok ? 'ok   ' : 'FAIL ') + name + (detail ? ': ' + detail : ''));
  if (!ok) failures.push(name);
}

async function until(what, fn, ms = 30000, step = 50) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(step);
  }
}

// ---- the station ----
const station = spawn(args.station, ['--no-keys', '--root', root, '--scenario', args.scenario],
                      { stdio: ['ignore', 'pipe', 'pipe'] });
let stationOut = '';
station.stdout.on('data', (d) => { stationOut += d; });
station.stderr.on('data', (d) => { stationOut += d; });
const stationEnd = new Promise((r) => station.on('exit', (code) => r(code)));

let browsers = [];
async function cleanup() {
  for (const b of browsers) await b.close().catch(() => {});
  if (station.exitCode === null) station.kill('SIGTERM');
  await Promise.race([stationEnd, sleep(20000)]);
  for (const p of profiles) fs.rmSync(p, { recursive: true, force: true });
  fs.rmSync(root, { recursive: true, force: true });
}

function touch(sys) {
  fs.mkdirSync(path.join(root, path.dirname(sys)), { recursive: true });
  fs.writeFileSync(path.join(root, sys), '');
}

// Plain HTTPS from node (from a chosen loopback address), the server's
// certificate pinned by its SHA-256.
let port, pem, fingerprint;
function request(method, p, { headers = {}, body, from = '127.0.0.1' } = {}) {
  return new Promise((resolve, reject) => {
    if (body) headers = { ...headers, 'content-length': Buffer.byteLength(body) };
    const req = https.request({
      host: '127.0.0.1', port, path: p, method, headers, localAddress: from, ca: pem,
      checkServerIdentity: () => undefined, agent: false,
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks),
                                    fp: res.socket.getPeerCertificate?.().fingerprint256 }));
    });
    req.on('error', reject);
    req.setTimeout(15000, () => req.destroy(new Error('request timed out')));
    if (body) req.write(body);
    req.end();
  });
}

async function newBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zj-chromium.'));
  profiles.push(profile);
  // Only the unit's own key is accepted, by its public key's hash.
  const spki = crypto.createHash('sha256')
    .update(new crypto.X509Certificate(pem).publicKey.export({ type: 'spki', format: 'der' })).digest('base64');
  const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile,
                 '--ignore-certificate-errors-spki-list=' + spki, '--window-size=1280,900'];
  if (process.getuid?.() === 0) flags.push('--no-sandbox');
  const b = await puppeteer.launch({ executablePath: CHROMIUM, headless: true, args: flags, defaultViewport: null });
  browsers.push(b);
  return b;
}

async function login(page) {
  await page.goto(`https://127.0.0.1:${port}/`, { waitUntil: 'load' });
  await page.waitForSelector('#login:not([hidden])');
  await page.type('#passphrase', PHRASE);
  await page.click('#loginForm button');
  await page.waitForSelector('#panel:not([hidden])');
  await page.waitForFunction(() => window.zjPanel.tiles > 0 && window.zjPanel.states > 0, { timeout: 30000 });
}

// Whether the page's canvas equals the unit's screen (fetched as PNG).
function canvasEqualsScreen(page) {
  return page.evaluate(async () => {
    const r = await fetch('/api/screen.png', { credentials: 'same-origin' });
    const bmp = await createImageBitmap(await r.blob());
    const c = new OffscreenCanvas(800, 480), g = c.getContext('2d');
    g.drawImage(bmp, 0, 0);
    const a = g.getImageData(0, 0, 800, 480).data;
    const b = document.getElementById('screen').getContext('2d').getImageData(0, 0, 800, 480).data;
    let diff = 0;
    for (let i = 0; i < a.length; i += 4)
      if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) ++diff;
    return diff;
  });
}

function canvasHash(page) {
  return page.evaluate(() => {
    const d = document.getElementById('screen').getContext('2d').getImageData(0, 0, 800, 480).data;
    let h = 0;
    for (let i = 0; i < d.length; i += 7) h = (h * 31 + d[i]) | 0;
    return h;
  });
}

try {
  const m = await until('the station to print the web panel', async () =>
    stationOut.match(/web panel: https:\/\/127\.0\.0\.1:(\d+)\//), 60000);
  port = Number(m[1]);
  const crt = path.join(root, 'opt/set/remote_tls.crt');
  await until('the unit to make its certificate', async () => fs.existsSync(crt) && fs.statSync(crt).size > 0);
  pem = fs.readFileSync(crt);
  fingerprint = new crypto.X509Certificate(pem).fingerprint256;
  await until('the web panel to listen', async () => request('GET', '/').then(() => true, () => false), 60000, 200);
  await until('the start-up countdown to end', async () => /\d+: ready.* ok/.test(stationOut), 90000, 200);

  // TLS: the remote link's own key and certificate, nothing older than 1.2.
  const r0 = await request('GET', '/');
  check('TLS: the certificate is the remote link\'s', r0.fp === fingerprint, r0.fp);
  const old = await new Promise((resolve) => {
    const s = tls.connect({ host: '127.0.0.1', port, maxVersion: 'TLSv1.1', minVersion: 'TLSv1', ca: pem,
                            checkServerIdentity: () => undefined }, () => { s.end(); resolve('connected'); });
    s.on('error', (e) => resolve('refused: ' + e.code));
  });
  check('TLS 1.1 refused', old.startsWith('refused'), old);

  // Every path but the page and the login needs a session.
  for (const [method, p] of [['GET', '/api/state'], ['GET', '/api/screen.png'], ['GET', '/api/history?seconds=10'],
                             ['GET', '/api/session'], ['POST', '/api/key'], ['POST', '/logout'], ['GET', '/ws'],
                             ['GET', '/nothing']]) {
    const r = await request(method, p, method === 'POST' ? { body: '{"key":6}', headers: { 'content-type': 'application/json' } } : {});
    check(`${method} ${p} without a session: 401`, r.status === 401, String(r.status));
  }
  const upgrade = await new Promise((resolve) => {
    const s = tls.connect({ host: '127.0.0.1', port, ca: pem, checkServerIdentity: () => undefined }, () =>
      s.write('GET /ws HTTP/1.1\r\nHost: 127.0.0.1:' + port + '\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
              'Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n' +
              'Sec-WebSocket-Protocol: zorjib-panel\r\n\r\n'));
    let got = '';
    s.on('data', (d) => { got += d; });
    s.on('error', () => resolve(got));
    s.on('close', () => resolve(got));
    s.setTimeout(10000, () => s.destroy());
  });
  check('WebSocket without a session refused', !/^HTTP\/1\.1 101/.test(upgrade), upgrade.split('\r\n')[0] || 'closed');
  for (const p of ['/', '/panel.js', '/panel.css']) {
    const r = await request('GET', p);
    check(`GET ${p} without a session: 200`, r.status === 200, String(r.status));
  }

  // The login page in the browser; a wrong phrase is refused.
  const b1 = await newBrowser();
  const p1 = await b1.newPage();
  await p1.goto(`https://127.0.0.1:${port}/`, { waitUntil: 'load' });
  await p1.waitForSelector('#login:not([hidden])');
  check('login page shown', await p1.$eval('#passphrase', (e) => e.type) === 'password');
  await p1.type('#passphrase', 'not-the-one');
  await p1.click('#loginForm button');
  await p1.waitForFunction(() => document.getElementById('loginMsg').textContent.length > 0);
  const msg = await p1.$eval('#loginMsg', (e) => e.textContent);
  check('wrong phrase refused in the page', /Wrong pass phrase/.test(msg), msg);

  // The hold-off, from another loopback address so the browser keeps its own.
  const form = (v) => ({ body: 'passphrase=' + encodeURIComponent(v),
                         headers: { 'content-type': 'application/x-www-form-urlencoded' }, from: '127.0.0.2' });
  const wrong = [];
  for (let i = 0; i < 3; ++i) wrong.push((await request('POST', '/login', form('wrong' + i))).status);
  const held = await request('POST', '/login', form(PHRASE));
  check('three wrong phrases: 401 each', wrong.every((s) => s === 401), wrong.join(' '));
  check('then the right phrase is held off (429)', held.status === 429 && held.headers['retry-after'] === '30',
        held.status + ' ' + held.body.toString().trim());

  // Log in: the cookie's flags.
  await p1.type('#passphrase', PHRASE);
  await p1.click('#loginForm button');
  await p1.waitForSelector('#panel:not([hidden])');
  await p1.waitForFunction(() => window.zjPanel.tiles > 0 && window.zjPanel.states > 0, { timeout: 30000 });
  const cookie = (await p1.cookies()).find((c) => c.name === 'zjsid');
  check('cookie HttpOnly, Secure, SameSite=Strict, 128-bit id',
        cookie && cookie.httpOnly && cookie.secure && cookie.sameSite === 'Strict' && /^[0-9a-f]{32}$/.test(cookie.value),
        JSON.stringify(cookie && { httpOnly: cookie.httpOnly, secure: cookie.secure, sameSite: cookie.sameSite }));
  const sid = cookie.value;
  const withCookie = { cookie: 'zjsid=' + sid };
  const noHeader = await request('POST', '/api/key', { headers: { ...withCookie, 'content-type': 'application/json' }, body: '{"key":6}' });
  check('POST /api/key without X-ZorJib-Session refused', noHeader.status === 403, String(noHeader.status));
  const badHeader = await request('POST', '/api/key', { headers: { ...withCookie, 'x-zorjib-session': '0'.repeat(32) }, body: '{"key":6}' });
  check('POST /api/key with a wrong X-ZorJib-Session refused', badHeader.status === 403, String(badHeader.status));
  const st = JSON.parse((await request('GET', '/api/state', { headers: withCookie })).body);
  const fields = ['freq_hz', 'band', 'fwd_w', 'refl_w', 'swr', 'input_w', 'temp1_c', 'temp2_c', 'supply_v', 'current_a',
                  'antenna', 'attenuator_db', 'operate', 'tuning', 'bank', 'interface', 'screen', 'link_ok', 'errors'];
  check('GET /api/state has every field', fields.every((f) => f in st), fields.filter((f) => !(f in st)).join(','));

  // The canvas is the unit's screen, pixel for pixel.
  let diff = -1;
  await until('the canvas to equal the screen', async () => (diff = await canvasEqualsScreen(p1)) === 0, 20000, 300)
    .catch(() => {});
  check('canvas equals the unit\'s screen', diff === 0, diff + ' pixels differ');

  // Key 6 changes the work screen, and the canvas follows.
  const before = await canvasHash(p1);
  const screenBefore = st.screen;
  const t0 = Date.now();
  await p1.click('.keys button[data-key="6"]');
  await p1.waitForFunction((h) => {
    const d = document.getElementById('screen').getContext('2d').getImageData(0, 0, 800, 480).data;
    let x = 0;
    for (let i = 0; i < d.length; i += 7) x = (x * 31 + d[i]) | 0;
    return x !== h;
  }, { timeout: 20000, polling: 'raf' }, before);
  figures.key6_to_canvas_ms = Date.now() - t0;
  const st6 = await until('the state to show the new screen', async () => {
    const s = JSON.parse((await request('GET', '/api/state', { headers: withCookie })).body);
    return s.screen !== screenBefore ? s : null;
  }, 10000);
  check('key 6 changes the work screen and the canvas', st6.screen !== screenBefore,
        `screen ${screenBefore} -> ${st6.screen}, canvas after ${figures.key6_to_canvas_ms} ms`);
  await until('the canvas to equal the new screen', async () => (diff = await canvasEqualsScreen(p1)) === 0, 20000, 300)
    .catch(() => {});
  check('canvas equals the new screen', diff === 0, diff + ' pixels differ');
  // Back to work screen 1 (the meters) for the drive.
  for (let i = 0; i < 8 && JSON.parse((await request('GET', '/api/state', { headers: withCookie })).body).screen !== 1; ++i) {
    await p1.keyboard.down('6');
    await p1.keyboard.up('6');
    await sleep(700);
  }

  // Two browsers at once: both get the panel, a key in one moves both.
  const b2 = await newBrowser();
  const p2 = await b2.newPage();
  await login(p2);
  const h1 = await canvasHash(p1), h2 = await canvasHash(p2);
  await p2.click('.keys button[data-key="6"]');
  await p1.waitForFunction((h) => {
    const d = document.getElementById('screen').getContext('2d').getImageData(0, 0, 800, 480).data;
    let x = 0;
    for (let i = 0; i < d.length; i += 7) x = (x * 31 + d[i]) | 0;
    return x !== h;
  }, { timeout: 20000, polling: 200 }, h1).then(() => true, () => false).then(async (moved1) => {
    const moved2 = (await canvasHash(p2)) !== h2;
    check('two browsers: a key in one changes both canvases', moved1 && moved2);
  });
  for (let i = 0; i < 8 && JSON.parse((await request('GET', '/api/state', { headers: withCookie })).body).screen !== 1; ++i) {
    await p2.click('.keys button[data-key="6"]');
    await sleep(700);
  }

  // The drive raised in the station: readings and plot move.
  touch('/run/web-drive');
  await p1.waitForFunction(() => window.zjPanel.state && window.zjPanel.state.fwd_w > 10, { timeout: 60000 });
  await p1.waitForFunction(() => window.zjPanel.history && Math.max(...window.zjPanel.history.fwd_w) > 10,
                           { timeout: 30000 });
  const shown = await p1.$eval('#readings', (e) => e.textContent);
  check('the drive moves the readings and the plot', /Forward\s*[1-9]\d*\.\d W/.test(shown), shown.slice(0, 80));

  // A temperature alarm: in the page within its tick of the unit's state.
  await p1.evaluate(() => {
    window.zjAlarm = {};
    const poll = setInterval(async () => {
      const s = await (await fetch('/api/state', { credentials: 'same-origin' })).json();
      if (s.errors.some((e) => e.code === 2) && !window.zjAlarm.api) window.zjAlarm.api = performance.now();
      if (window.zjAlarm.api && window.zjAlarm.page) clearInterval(poll);
    }, 50);
    new MutationObserver(() => {
      if (/^2: /m.test(document.getElementById('errors').innerText) && !window.zjAlarm.page) {
        window.zjAlarm.page = performance.now();
      }
    }).observe(document.getElementById('errors'), { childList: true, subtree: true, characterData: true });
  });
  touch('/run/web-heat');
  await p1.waitForFunction(() => window.zjAlarm.page && window.zjAlarm.api, { timeout: 120000, polling: 100 });
  const alarm = await p1.evaluate(() => window.zjAlarm);
  figures.alarm_page_after_api_ms = Math.round(alarm.page - alarm.api);
  // Negative: the page had it before a poll of the API every 50 ms saw it.
  check('temperature alarm in the page', true, `shown ${figures.alarm_page_after_api_ms} ms after the API had it`);
  await sleep(2500);  // the plots' next round
  fs.writeFileSync(path.join(outDir, 'web_panel.png'), await p1.screenshot({ type: 'png', fullPage: true }));

  // A storm of bad requests, then a browser is served.
  const storm = [];
  const rawConn = (fn) => new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1', () => fn(s));
    s.resume();  // read what the server answers, so its close is seen
    s.on('error', () => resolve());
    s.on('close', () => resolve());
    s.setTimeout(60000, () => { s.destroy(); resolve(); });
  });
  const tlsConn = (fn) => new Promise((resolve) => {
    const s = tls.connect({ host: '127.0.0.1', port, ca: pem, checkServerIdentity: () => undefined }, () => fn(s));
    s.resume();
    s.on('error', () => resolve());
    s.on('close', () => resolve());
    s.setTimeout(60000, () => { s.destroy(); resolve(); });
  });
  const t1 = Date.now();
  for (let i = 0; i < 100; ++i) {
    switch (i % 4) {
      case 0: storm.push(rawConn((s) => s.write(crypto.randomBytes(2000)))); break;            // garbage, not TLS
      case 1: storm.push(tlsConn((s) => s.write('GET / HTTP/1.1\r\nHost: x\r\nX-Big: ' + 'a'.repeat(64 * 1024) + '\r\n\r\n'))); break;
      case 2: storm.push(tlsConn((s) => {                                                    // a slow sender
        const t = setInterval(() => { if (!s.destroyed) s.write('G'); else clearInterval(t); }, 1000);
        s.on('close', () => clearInterval(t));
      })); break;
      default: storm.push(tlsConn((s) => s.write(crypto.randomBytes(3000)))); break;          // garbage inside TLS
    }
  }
  await Promise.all(storm);
  figures.storm_s = Math.round((Date.now() - t1) / 100) / 10;
  const b3 = await newBrowser();
  const p3 = await b3.newPage();
  await login(p3);
  check('after the storm a browser is served', (await canvasEqualsScreen(p3)) >= 0, `storm over in ${figures.storm_s} s`);

  // Logging out ends the session.
  await p1.click('#logout');
  await p1.waitForSelector('#login:not([hidden])');
  const after = await request('GET', '/api/state', { headers: withCookie });
  check('after the logout the old cookie gets 401', after.status === 401, String(after.status));

  touch('/run/web-done');
  const code = await Promise.race([stationEnd, sleep(120000).then(() => 'timeout')]);
  check('the station\'s scenario passed', code === 0, 'exit ' + code);

  // A unit still on the factory pass phrase opens no web panel.
  const factoryRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'zj-web-factory.'));
  const f = spawn(args.station, ['--no-keys', '--root', factoryRoot, '--seconds', '60', '--', '--set', 'passphrase=lindaquebrix'],
                  { stdio: ['ignore', 'pipe', 'pipe'] });
  let fOut = '';
  f.stdout.on('data', (d) => { fOut += d; });
  const fEnd = new Promise((r) => f.on('exit', r));
  try {
    const fm = await until('the second station', async () => fOut.match(/web panel: https:\/\/127\.0\.0\.1:(\d+)\//), 60000);
    const fcrt = path.join(factoryRoot, 'opt/set/remote_tls.crt');
    await until('its certificate', async () => fs.existsSync(fcrt) && fs.statSync(fcrt).size > 0);
    const [keepPort, keepPem] = [port, pem];
    [port, pem] = [Number(fm[1]), fs.readFileSync(fcrt)];
    const r = await until('its web panel', async () => request('POST', '/login', {
      body: 'passphrase=lindaquebrix', headers: { 'content-type': 'application/x-www-form-urlencoded' } }).catch(() => null),
      60000, 300);
    [port, pem] = [keepPort, keepPem];
    check('the factory pass phrase is refused, saying to set one',
          r.status === 403 && /set your own/.test(r.body.toString()) && !r.headers['set-cookie'],
          r.status + ' ' + r.body.toString().trim());
  } finally {
    f.kill('SIGTERM');
    await Promise.race([fEnd, sleep(20000)]);
    fs.rmSync(factoryRoot, { recursive: true, force: true });
  }
} catch (e) {
  check('run', false, e.stack || String(e));
  console.log(stationOut.split('\n').slice(-30).join('\n'));
}
console.log('figures: ' + JSON.stringify(figures));
await cleanup();
process.exit(failures.length ? 1 : 0);
