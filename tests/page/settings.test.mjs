// The settings panel: what it shows for the host's settings and what Save sends back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, boot, openSettings, until } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const FULL = {
  WIDTH: '1920', HEIGHT: '1080', WINDOWED: '0', MAX_FPS: '144', GAMMA: '4', SHADOW_LEVEL: '2',
  MUSIC_VOLUME: '0.650', EFFECTS_VOLUME: '0.800',
};

async function withPanel(t, bootOpts) {
  const h = await openPage(browser);
  t.after(() => h.close());
  await boot(h, bootOpts);
  await openSettings(h);
  await h.clearSent();
  return h;
}

function panel(h) {
  return h.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const opts = (id) => [...$(id).options].map((o) => [o.value, o.textContent]);
    return {
      lang: $('selLang').value, langs: opts('selLang').map((o) => o[0]),
      res: $('selRes').value, resOptions: opts('selRes'),
      win: $('selWin').value, fps: $('selFps').value,
      sliders: ['Gamma', 'Shadow', 'Music', 'Fx'].map((n) => [$('r' + n).value, $('v' + n).textContent,
        $('r' + n).style.getPropertyValue('--p')]),
    };
  });
}

const save = (h) => h.page.click('#btnSave');
const setcfgs = async (h) => (await h.sent()).map((m) => m.split('\t'));

test('the panel shows the stored settings, and saving them unchanged sends nothing but still confirms', async (t) => {
  const h = await withPanel(t, { lang: 'es', cfg: FULL, res: ['1280x720', '1920x1080', '2560x1440'] });
  const p = await panel(h);
  assert.equal(p.lang, 'es');
  assert.deepEqual(p.langs, ['tr', 'en', 'de', 'fr', 'es', 'it', 'pt', 'pl', 'ro', 'hu', 'cz', 'gr', 'nl', 'ru']);
  assert.equal(p.res, '1920x1080');
  assert.deepEqual(p.resOptions, [['1280x720', '1280 × 720'], ['1920x1080', '1920 × 1080'], ['2560x1440', '2560 × 1440']]);
  assert.deepEqual([p.win, p.fps], ['0', '144']);
  assert.deepEqual(p.sliders, [['4', '4', '75%'], ['2', '2', '40%'], ['65', '65%', '65%'], ['80', '80%', '80%']]);

  assert.equal(await h.page.locator('#savedmsg.on').count(), 0);
  await save(h);
  assert.deepEqual(await h.sent(), []);
  assert.equal(await h.page.locator('#savedmsg').textContent(), 'Guardado');
  assert.equal(await h.page.locator('#savedmsg.on').count(), 1, 'saved notice shown');
  // The notice goes away by itself (after 1600 ms), and the panel stays open.
  await until(async () => (await h.page.locator('#savedmsg.on').count()) === 0, 'the saved notice to hide');
  assert.equal(await h.page.locator('#ovl').isVisible(), true);
});

test('Save sends only the changed values, in the fixed key order, and remembers them', async (t) => {
  const h = await withPanel(t, { cfg: FULL });
  // Change in an order unlike the key order; the messages still follow the key order.
  await h.page.locator('#rFx').fill('35');
  await h.page.selectOption('#selFps', '0');
  await h.page.selectOption('#selRes', '1280x720');
  await h.page.locator('#rGamma').fill('1');
  assert.deepEqual((await panel(h)).sliders[3], ['35', '35%', '35%'], 'moving a slider updates its text and fill');
  await save(h);
  assert.deepEqual(await setcfgs(h), [
    ['setcfg', 'WIDTH', '1280'], ['setcfg', 'HEIGHT', '720'], ['setcfg', 'MAX_FPS', '0'], ['setcfg', 'GAMMA', '1'],
    ['setcfg', 'EFFECTS_VOLUME', '0.350'],
  ]);
  // A second save right after has nothing left to send; reopening shows the saved values.
  await h.clearSent();
  await save(h);
  assert.deepEqual(await h.sent(), []);
  await h.page.click('#btnClose');
  assert.equal(await h.page.locator('#ovl').isVisible(), false);
  await openSettings(h);
  const p = await panel(h);
  assert.deepEqual([p.res, p.fps, p.sliders[0][0], p.sliders[3][0]], ['1280x720', '0', '1', '35']);
  assert.deepEqual(await h.sent(), [], 'closing and opening send nothing');
});

test('a settings file without the keys: defaults shown, and the first save writes every key', async (t) => {
  const h = await withPanel(t, { cfg: {}, res: ['1920x1080'] });
  const p = await panel(h);
  assert.deepEqual([p.res, p.win, p.fps], ['1920x1080', '1', '60']);
  assert.deepEqual(p.sliders.map((s) => s[1]), ['3', '3', '100%', '100%']);
  await save(h);
  assert.deepEqual(await setcfgs(h), [
    ['setcfg', 'WIDTH', '1920'], ['setcfg', 'HEIGHT', '1080'], ['setcfg', 'WINDOWED', '1'], ['setcfg', 'MAX_FPS', '60'],
    ['setcfg', 'GAMMA', '3'], ['setcfg', 'SHADOW_LEVEL', '3'], ['setcfg', 'MUSIC_VOLUME', '1.000'],
    ['setcfg', 'EFFECTS_VOLUME', '1.000'],
  ]);
});

test('a stored resolution the display does not offer is listed last, selected, and kept on save', async (t) => {
  const h = await withPanel(t, { cfg: { ...FULL, WIDTH: '800', HEIGHT: '600' }, res: ['1280x720', '1920x1080'] });
  const p = await panel(h);
  assert.deepEqual(p.resOptions.map((o) => o[0]), ['1280x720', '1920x1080', '800x600']);
  assert.equal(p.resOptions[2][1], '800 × 600');
  assert.equal(p.res, '800x600');
  await save(h);
  assert.deepEqual(await h.sent(), []);
  // Opening again does not list it twice.
  await h.page.click('#btnClose');
  await openSettings(h);
  assert.deepEqual((await panel(h)).resOptions.map((o) => o[0]), ['1280x720', '1920x1080', '800x600']);
});

test('settings values that do not fit a control fall back to its default', async (t) => {
  const cases = [
    // stored values, then [resolution, display mode, frame limit, slider texts]
    [{ MAX_FPS: '50' }, ['1920x1080', '1', '60', ['3', '3', '100%', '100%']]],
    [{ MAX_FPS: 'Unlimited' }, ['1920x1080', '1', '0', ['3', '3', '100%', '100%']]],
    [{ WIDTH: '', HEIGHT: '', WINDOWED: '', GAMMA: '', MUSIC_VOLUME: '' }, ['1920x1080', '1', '60', ['3', '3', '100%', '100%']]],
    [{ GAMMA: 'bright', SHADOW_LEVEL: '9', MUSIC_VOLUME: '0.333', EFFECTS_VOLUME: 'loud' }, ['1920x1080', '1', '60', ['3', '5', '33%', '100%']]],
    [{ WIDTH: '1280', GAMMA: '0', SHADOW_LEVEL: '0', MUSIC_VOLUME: '0', EFFECTS_VOLUME: '2' }, ['1280x1080', '1', '60', ['1', '0', '0%', '100%']]],
  ];
  const h = await openPage(browser);
  t.after(() => h.close());
  await boot(h, { cfg: {}, res: ['1920x1080'] });
  for (const [stored, expected] of cases) {
    await h.page.evaluate(() => { for (const k of Object.keys(cfg)) delete cfg[k]; });
    await h.deliver(...Object.entries(stored).map(([k, v]) => `cfg\t${k}\t${v}`));
    await openSettings(h);
    const p = await panel(h);
    assert.deepEqual([p.res, p.win, p.fps, p.sliders.map((s) => s[1])], expected, JSON.stringify(stored));
    await h.page.click('#btnClose');
  }
});

test('choosing a language and saving sends "setlang" after the settings and translates at once', async (t) => {
  const h = await withPanel(t, { cfg: FULL });
  await h.page.selectOption('#selLang', 'pl');
  await h.page.locator('#rShadow').fill('5');
  await save(h);
  assert.deepEqual(await h.sent(), ['setcfg\tSHADOW_LEVEL\t5', 'setlang\tpl']);
  assert.equal(await h.page.locator('#btnSave').textContent(), 'Zapisz');
  assert.equal(await h.page.locator('#langLabel').textContent(), 'Polski');
  assert.equal(await h.page.locator('#savedmsg').textContent(), 'Zapisano');
  // Saving again with the same language does not repeat it.
  await h.clearSent();
  await save(h);
  assert.deepEqual(await h.sent(), []);
});

test('the language link opens the panel with the language list focused; progress keeps moving beneath it', async (t) => {
  const h = await openPage(browser);
  t.after(() => h.close());
  await boot(h, { lang: 'hu', done: false });
  await h.page.click('#btnLang');
  await h.page.locator('#ovl').waitFor({ state: 'visible' });
  assert.equal(await h.page.evaluate(() => document.activeElement.id), 'selLang');
  assert.equal(await h.page.locator('#selLang').inputValue(), 'hu');
  await h.deliver('patch\t0.420\tdown');
  assert.equal(await h.page.locator('#pct').textContent(), '42%');
  assert.equal(await h.page.locator('#status').textContent(), 'Fájlok letöltése…');
  await h.page.keyboard.press('Escape');
  assert.equal(await h.page.locator('#ovl').isVisible(), false);
});
