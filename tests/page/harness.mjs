// Drives the launcher page in Debian's chromium with a stand-in for the web view's message channel.
import { chromium } from 'playwright-core';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const LAUNCHER_DIR = join(here, '..', '..', 'launcher');
export const VIEWPORT = { width: 1000, height: 620 };

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      // Nothing outside this machine may be reached, whatever the page asks for.
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost'],
  });
}

export const PAGE_URL = pathToFileURL(join(LAUNCHER_DIR, 'index.html')).href;

// The copy built into the launcher, shown as the host shows it when the remote page fails: the page's text
// loaded into about:blank with no base address, so it has an origin of its own and nothing it names resolves
// to a server. Pass as openPage's `embedded` option.
export const EMBEDDED_PAGE = readFileSync(join(LAUNCHER_DIR, 'index.html'), 'utf8');

// Opens the page from `url`, or with `embedded` (the page's text) as the host shows its embedded copy. With
// bridge (the default) a stand-in chrome.webview is in place before any page script runs: it records every
// posted message and delivers host messages as 'message' events carrying event.data.
export async function openPage(browser, { url = PAGE_URL, embedded = null, bridge = true } = {}) {
  const context = await browser.newContext({ viewport: VIEWPORT });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  if (bridge) {
    await page.addInitScript(() => {
      const target = new EventTarget();
      const sent = [];
      window.chrome = window.chrome || {};
      window.chrome.webview = {
        postMessage: (m) => { sent.push(m); },
        addEventListener: (type, fn) => target.addEventListener(type, fn),
        removeEventListener: (type, fn) => target.removeEventListener(type, fn),
      };
      window.__bridge = {
        sent,
        deliver: (m) => target.dispatchEvent(new MessageEvent('message', { data: m })),
      };
    });
  }
  if (embedded === null) {
    await page.goto(url);
  } else {
    await page.goto('about:blank');
    await page.setContent(embedded);
  }
  return {
    page,
    errors,
    requests,
    sent: () => page.evaluate(() => window.__bridge.sent.slice()),
    // Forgets what was sent so far, so a test sees only what its own action sends.
    clearSent: () => page.evaluate(() => { window.__bridge.sent.length = 0; }),
    deliver: (...msgs) => page.evaluate((ms) => ms.forEach((m) => window.__bridge.deliver(m)), msgs),
    text: (sel) => page.locator(sel).textContent(),
    close: () => context.close(),
  };
}

// The host's replay after "ready": language and version, settings lines, display modes, games, progress.
export async function boot(h, { lang = 'en', cfg = {}, res = ['1280x720', '1920x1080'], games = 0, done = true } = {}) {
  const msgs = [`boot\t${lang}\tv1.0.1`];
  for (const [k, v] of Object.entries(cfg)) msgs.push(`cfg\t${k}\t${v}`);
  for (const r of res) msgs.push(`res\t${r}`);
  msgs.push(`gamestate\t${games ? 'running' : 'idle'}\t${games}`);
  msgs.push(done ? 'patch\t1.000\tready' : 'patch\t0.000\tcheck');
  if (done) msgs.push('patchdone');
  await h.deliver(...msgs);
}

// What the player sees of the things that change with the host's state.
export function view(h) {
  return h.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      status: $('status').textContent, pct: $('pct').textContent,
      fill: parseFloat($('fill').style.width) || 0, // bar width in %
      play: $('btnPlay').textContent, playDisabled: $('btnPlay').disabled,
      version: $('verbox').textContent, langLabel: $('langLabel').textContent,
    };
  });
}

export async function openSettings(h) {
  await h.page.click('#btnSettings');
  await h.page.locator('#ovl').waitFor({ state: 'visible' });
}

// Polls until fn() returns a truthy value; the deadline is generous because the machine is shared.
export async function until(fn, what, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
