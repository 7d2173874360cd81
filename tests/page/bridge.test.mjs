// The page's side of the bridge: what it sends, and how host reports change what the player sees.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, boot, view, until, EMBEDDED_PAGE } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function fresh(t, opts) {
  const h = await openPage(browser, opts);
  t.after(() => h.close());
  return h;
}

test('sends "ready" once at start and shows English, 0 %, checking and a disabled PLAY before the replay', async (t) => {
  const h = await fresh(t);
  assert.deepEqual(await h.sent(), ['ready']);
  assert.deepEqual(await view(h), {
    status: 'Checking for updates…', pct: '0%', fill: 0, play: 'PLAY', playDisabled: true,
    version: '', langLabel: 'English',
  });
  assert.equal(await h.page.title(), 'Kelmarn Online');
  assert.deepEqual(h.errors, []);
  // Everything the page needs is inside it or beside it; a local copy reaches for nothing on the network.
  assert.deepEqual(h.requests.filter((u) => !/^(file|data):/.test(u)), []);
});

test('the boot replay restores language, version, progress and game state', async (t) => {
  const h = await fresh(t);
  await boot(h, { lang: 'de', cfg: { WIDTH: '1280', HEIGHT: '720' }, res: ['1280x720', '1920x1080'], games: 1 });
  assert.deepEqual(await view(h), {
    status: 'Spiel aktuell — bereit', pct: '100%', fill: 100, play: 'SPIELEN (1)', playDisabled: false,
    version: 'Version v1.0.1', langLabel: 'Deutsch',
  });
  assert.equal(await h.page.evaluate(() => document.documentElement.lang), 'de');
  assert.deepEqual(await h.page.evaluate(() => resolutions), ['1280x720', '1920x1080']);
  assert.equal(await h.page.evaluate(() => cfg.WIDTH + 'x' + cfg.HEIGHT), '1280x720');
  // The page asks for nothing more than the replay it requested.
  assert.deepEqual(await h.sent(), ['ready']);
});

test('a boot with an unknown or missing language keeps the current one; the version follows the message', async (t) => {
  const h = await fresh(t);
  await h.deliver('boot\tfr\tv1.0.1');
  for (const code of ['xx', 'FR', '', '__proto__', 'constructor', 'toString']) {
    await h.deliver(`boot\t${code}\tv2.0.0`);
    const v = await view(h);
    assert.equal(v.langLabel, 'Français', `code ${JSON.stringify(code)}`);
    assert.equal(v.version, 'Version v2.0.0');
  }
  await h.deliver('boot');
  assert.equal((await view(h)).langLabel, 'Français');
  assert.equal((await view(h)).version, '');
  assert.deepEqual(h.errors, []);
});

test('"patch" moves the bar and the status line, and numbers that do not read fall back', async (t) => {
  const h = await fresh(t);
  const cases = [
    // message fields after "patch", then bar width, percentage, status
    ['0.000\tcheck', 0, '0%', 'Checking for updates…'],
    ['0.3456\tdown', 34.6, '35%', 'Downloading files…'],
    ['0.996\tdown', 99.6, '100%', 'Downloading files…'],
    ['1.000\tready', 100, '100%', 'Game up to date — ready'],
    ['1.500\tready', 100, '100%', 'Game up to date — ready'],
    ['-0.2\tdown', 0, '0%', 'Downloading files…'],
    ['abc\tdown', 0, '0%', 'Downloading files…'],
    ['NaN\tdown', 0, '0%', 'Downloading files…'],
    ['Infinity\tready', 100, '100%', 'Game up to date — ready'],
    ['\t', 0, '0%', 'Checking for updates…'],
    ['0.5', 50, '50%', 'Checking for updates…'],
    ['0.25\tsomething', 25, '25%', 'Checking for updates…'],
  ];
  for (const [fields, fill, pct, status] of cases) {
    await h.deliver(`patch\t${fields}`);
    const v = await view(h);
    assert.deepEqual([v.fill, v.pct, v.status], [fill, pct, status], `patch ${JSON.stringify(fields)}`);
  }
  // A bare "patch" is read like a missing fraction and phase.
  await h.deliver('patch\t0.7\tdown', 'patch');
  const v = await view(h);
  assert.deepEqual([v.fill, v.pct, v.status], [0, '0%', 'Checking for updates…']);
  assert.equal(await h.page.evaluate(() => lastState), 'check');
});

test('PLAY is enabled exactly from "patchdone" to the next "patchstart", and a second "patchdone" changes nothing', async (t) => {
  const h = await fresh(t);
  await boot(h, { done: false });
  assert.equal((await view(h)).playDisabled, true);
  // Progress at 100 % does not by itself make the game playable.
  await h.deliver('patch\t1.000\tready');
  assert.equal((await view(h)).playDisabled, true);

  await h.deliver('patchdone');
  const done = await view(h);
  assert.deepEqual([done.playDisabled, done.pct, done.fill, done.status], [false, '100%', 100, 'Game up to date — ready']);
  await h.deliver('patchdone');
  assert.deepEqual(await view(h), done);

  await h.deliver('patchstart');
  const restarted = await view(h);
  assert.deepEqual([restarted.playDisabled, restarted.pct, restarted.fill, restarted.status],
    [true, '0%', 0, 'Checking for updates…']);
  // During the cycle PLAY stays off, also while the download moves.
  await h.deliver('patch\t0.600\tdown');
  assert.equal((await view(h)).playDisabled, true);
});

test('PLAY sends "play" only while enabled', async (t) => {
  const h = await fresh(t);
  await h.clearSent();
  await h.page.click('#btnPlay', { force: true });
  await h.page.evaluate(() => document.getElementById('btnPlay').click());
  assert.deepEqual(await h.sent(), []);
  await h.deliver('patchdone');
  await h.page.click('#btnPlay');
  assert.deepEqual(await h.sent(), ['play']);
});

test('"gamestate" sets the count shown on PLAY, with fallbacks for counts that do not read', async (t) => {
  const h = await fresh(t);
  await h.deliver('patchdone');
  const cases = [
    ['running\t2', 'PLAY (2)'],
    ['idle\t0', 'PLAY'],
    ['running\t1', 'PLAY (1)'],
    ['running\t0', 'PLAY (1)'],
    ['running\t', 'PLAY (1)'],
    ['running', 'PLAY (1)'],
    ['running\tmany', 'PLAY (1)'],
    ['running\t-3', 'PLAY (1)'],
    ['idle\tx', 'PLAY'],
    ['idle\t-1', 'PLAY'],
    ['idle\t3', 'PLAY (3)'],
    ['', 'PLAY'],
  ];
  for (const [fields, play] of cases) {
    await h.deliver(fields ? `gamestate\t${fields}` : 'gamestate');
    const v = await view(h);
    assert.equal(v.play, play, `gamestate ${JSON.stringify(fields)}`);
    assert.equal(v.playDisabled, false, 'running games never disable PLAY');
  }
  // While games run, PLAY starts a further instance.
  await h.deliver('gamestate\trunning\t2');
  await h.clearSent();
  await h.page.click('#btnPlay');
  assert.deepEqual(await h.sent(), ['play']);
});

test('Repair sends nothing while games run; Exit and the links send their requests', async (t) => {
  const h = await fresh(t);
  await boot(h, { games: 1 });
  await h.clearSent();
  await h.page.click('#btnRepair');
  assert.deepEqual(await h.sent(), []);
  await h.deliver('gamestate\tidle\t0');
  await h.page.click('#btnRepair');
  await h.page.click('#btnQuit');
  await h.page.click('#btnHome');
  await h.page.click('#btnRegister');
  await h.page.click('#btnDiscord');
  const sent = await h.sent();
  assert.deepEqual(sent.slice(0, 2), ['repair', 'quit']);
  const links = sent.slice(2).map((m) => m.split('\t'));
  assert.equal(links.length, 3);
  for (const f of links) {
    assert.equal(f.length, 2);
    assert.equal(f[0], 'openurl');
    assert.match(f[1], /^https?:\/\/\S+$/);
  }
  assert.equal(new Set(links.map((f) => f[1])).size, 3, 'each link has its own target');
  // Clicking a link never navigates the page itself.
  assert.match(h.page.url(), /index\.html$/);
});

test('unknown and malformed messages are ignored', async (t) => {
  const h = await fresh(t);
  await boot(h, { lang: 'it', games: 2 });
  const before = await view(h);
  const cfgBefore = await h.page.evaluate(() => JSON.stringify(cfg));
  await h.deliver('', 'hello', 'PATCHDONE', 'Patch\t0.1\tdown', 'patchstart ', ' boot\tde', 'cfg', 'cfg\tONLYKEY', 'res',
    'setcfg\tWIDTH\t1', 'ready');
  await h.page.evaluate(() => {
    // Values that are not strings carry no message.
    window.__bridge.deliver(42);
    window.__bridge.deliver({ cmd: 'patchstart' });
    window.__bridge.deliver(null);
  });
  assert.deepEqual(await view(h), before);
  assert.equal(await h.page.evaluate(() => JSON.stringify(cfg)), cfgBefore);
  assert.deepEqual(await h.page.evaluate(() => resolutions), ['1280x720', '1920x1080']);
  assert.deepEqual(h.errors, []);
});

test('without chrome.webview the page still starts and its controls do nothing harmful', async (t) => {
  const h = await fresh(t, { embedded: EMBEDDED_PAGE, bridge: false });
  assert.equal((await view(h)).status, 'Checking for updates…');
  await h.page.click('#btnQuit');
  await h.page.click('#btnSettings');
  await h.page.click('#btnSave');
  await h.page.click('#btnClose');
  // Without LOGO.png the text logo stands in.
  await until(() => h.page.locator('#brand').isVisible(), 'the text logo');
  assert.equal(await h.page.locator('#logo').isVisible(), false);
  assert.deepEqual(h.errors, []);
});

test('the embedded copy, shown as the host shows it, fetches nothing, has an origin of its own and works', async (t) => {
  const h = await fresh(t, { embedded: EMBEDDED_PAGE });
  assert.deepEqual(await h.sent(), ['ready']);
  await boot(h);
  assert.equal((await view(h)).playDisabled, false);
  await until(() => h.page.locator('#brand').isVisible(), 'the text logo');
  await h.page.waitForTimeout(300);
  // No picture, no font, no address of any server: the page's own text and nothing else.
  assert.deepEqual(h.requests.filter((u) => !/^(about|data):/.test(u)), []);
  assert.equal(await h.page.evaluate(() => location.origin), 'null');
  assert.deepEqual(h.errors, []);
});
