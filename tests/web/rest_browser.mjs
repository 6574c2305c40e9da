// One browser left at rest on the web panel, for counting what it costs:
//   node tests/web/rest_browser.mjs PORT SECONDS [PASS_PHRASE]
// with the station started with -- --set web_port=PORT (scripts/count.sh
// build/main 10 -- --set web_port=PORT). Logs in (again after each restart
// of the unit) and keeps the page open; prints the tiles and states it got.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const [port, seconds, phrase = 'zj-station'] = [Number(process.argv[2]), Number(process.argv[3]), process.argv[4]];
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zj-chromium.'));
const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
               '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile, '--ignore-certificate-errors'];
if (process.getuid?.() === 0) flags.push('--no-sandbox');
const b = await puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args: flags });
const page = await b.newPage();
const end = Date.now() + seconds * 1000;
while (Date.now() < end) {
  try {
    if (!(await page.evaluate(() => !!window.zjPanel && document.getElementById('login').hidden))) {
      await page.goto(`https://127.0.0.1:${port}/`, { waitUntil: 'load', timeout: 5000 });
      await page.waitForSelector('#login:not([hidden])', { timeout: 5000 });
      await page.type('#passphrase', phrase);
      await page.click('#loginForm button');
      await page.waitForSelector('#panel:not([hidden])', { timeout: 10000 });
      console.log(new Date().toISOString(), 'logged in');
    }
  } catch { /* the unit is not up yet */ }
  await new Promise((r) => setTimeout(r, 1000));
}
console.log('got', JSON.stringify(await page.evaluate(() => window.zjPanel).catch(() => null)));
await b.close();
fs.rmSync(profile, { recursive: true, force: true });
