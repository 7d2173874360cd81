// Every language: the texts the player sees are exactly the translation table's, and none overflows its box.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, boot, openSettings, EMBEDDED_PAGE, LAUNCHER_DIR } from './harness.mjs';
import { LANGS, TEXTS } from './texts.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Every translated text on the page as [key, text], plus the status line in each state.
async function shownTexts(h) {
  const texts = await h.page.evaluate(() =>
    [...document.querySelectorAll('[data-t]')].map((e) => [e.getAttribute('data-t'), e.textContent]));
  for (const [msg, key] of [['patch\t0.500\tdown', 'downloading'], ['patchdone', 'ready'], ['patchstart', 'checking']]) {
    await h.deliver(msg);
    texts.push([key, await h.text('#status')]);
  }
  return texts;
}

test('switching through all fourteen languages shows exactly their texts and sends "setlang" for each', async (t) => {
  const h = await openPage(browser);
  t.after(() => h.close());
  await boot(h, { lang: 'ru', cfg: { WIDTH: '1920', HEIGHT: '1080' } });
  for (const { code, name } of LANGS) {
    await openSettings(h);
    assert.deepEqual(
      await h.page.evaluate(() => [...document.getElementById('selLang').options].map((o) => o.textContent)),
      LANGS.map((l) => l.name));
    await h.clearSent();
    await h.page.selectOption('#selLang', code);
    await h.page.click('#btnSave');
    const sent = await h.sent();
    assert.equal(sent[sent.length - 1], `setlang\t${code}`);
    await h.page.click('#btnClose');

    const expected = TEXTS[code];
    const shown = await shownTexts(h);
    for (const [key, text] of shown) assert.equal(text, expected[key], `${code}: ${key}`);
    assert.deepEqual(new Set(shown.map(([k]) => k).concat('version')), new Set(Object.keys(expected)),
      `${code}: every text key appears on the page`);
    assert.equal(await h.text('#langLabel'), name);
    assert.equal(await h.text('#verbox'), `${expected.version} v1.0.1`);
    await h.deliver('patchdone', 'gamestate\trunning\t2');
    assert.equal(await h.text('#btnPlay'), `${expected.play} (2)`);
    await h.deliver('gamestate\tidle\t0');
  }
});

test('the static markup carries the Turkish texts that the script replaces with English', async (t) => {
  const h = await openPage(browser);
  t.after(() => h.close());
  const html = readFileSync(join(LAUNCHER_DIR, 'index.html'), 'utf8');
  const pairs = await h.page.evaluate((src) => {
    const doc = new DOMParser().parseFromString(src, 'text/html');
    return [...doc.querySelectorAll('[data-t]')].map((e) => [e.getAttribute('data-t'), e.textContent])
      .concat([['checking', doc.getElementById('status').textContent]]);
  }, html);
  assert.ok(pairs.length > 20);
  for (const [key, text] of pairs) assert.equal(text, TEXTS.tr[key], `markup: ${key}`);
  for (const [key, text] of await shownTexts(h)) assert.equal(text, TEXTS.en[key], `after start: ${key}`);
});

// Boxes whose content is wider or taller than the box, text in a list wider than the list, and the two
// link groups of the top bar running into each other.
const findOverflow = () => {
  const bad = [];
  const name = (e) => e.id ? '#' + e.id : e.tagName.toLowerCase() + '.' + [...e.classList].join('.');
  const visible = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
  for (const e of document.querySelectorAll('#app *, #ovl *')) {
    if (!visible(e) || e instanceof SVGElement || e.closest('svg')) continue;
    const cs = getComputedStyle(e);
    if (cs.display === 'inline') continue;
    if (e.scrollWidth > e.clientWidth + 1) bad.push(`${name(e)} width ${e.scrollWidth} > ${e.clientWidth}`);
    // The panel itself may scroll; nothing inside it may.
    if (!e.classList.contains('panel') && e.scrollHeight > e.clientHeight + 1) {
      bad.push(`${name(e)} height ${e.scrollHeight} > ${e.clientHeight}`);
    }
    const r = e.getBoundingClientRect();
    if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) {
      bad.push(`${name(e)} outside the window`);
    }
  }
  const ctx = document.createElement('canvas').getContext('2d');
  for (const sel of document.querySelectorAll('#ovl select')) {
    if (!visible(sel)) continue;
    const cs = getComputedStyle(sel);
    ctx.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    const room = sel.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    for (const o of sel.options) {
      const w = ctx.measureText(o.textContent).width;
      if (w > room) bad.push(`${name(sel)} option "${o.textContent}" ${Math.ceil(w)} > ${room}`);
    }
  }
  const [left, right] = document.querySelectorAll('.top .grp');
  if (left.getBoundingClientRect().right > right.getBoundingClientRect().left) bad.push('top bar groups overlap');
  const st = document.getElementById('status').getBoundingClientRect();
  if (st.right > document.getElementById('pct').getBoundingClientRect().left) bad.push('status runs into the percentage');
  return bad;
};

test('no text overflows its box in any language at 1000x620, with the text logo shown', async (t) => {
  // Without the images the text logo takes room in the top bar: the tightest case.
  const h = await openPage(browser, { embedded: EMBEDDED_PAGE });
  t.after(() => h.close());
  await h.page.locator('#brand').waitFor({ state: 'visible' });
  const problems = [];
  for (const { code } of LANGS) {
    await boot(h, { lang: code, res: ['1280x720', '1920x1080', '2560x1440'], games: 2 });
    await h.page.evaluate(() => document.getElementById('savedmsg').classList.add('on'));
    for (const msg of ['patchdone', 'patch\t0.500\tdown', 'patch\t0.100\tcheck']) {
      await h.deliver(msg);
      for (const p of await h.page.evaluate(findOverflow)) problems.push(`${code} (${msg.split('\t')[0]}): ${p}`);
    }
    await openSettings(h);
    for (const p of await h.page.evaluate(findOverflow)) problems.push(`${code} (settings): ${p}`);
    await h.page.click('#btnClose');
  }
  assert.deepEqual(problems, []);
});
