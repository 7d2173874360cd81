// Pictures of the page at the window's size for a person to look at: the main view and the settings panel,
// with the images beside the page and without them (the embedded copy), in English and a long-text language.
// Usage: node screenshots.mjs [language codes...]   (default: en de ru)
import { mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openPage, EMBEDDED_PAGE, boot, openSettings } from './harness.mjs';

const out = join(dirname(fileURLToPath(import.meta.url)), 'screenshots');
mkdirSync(out, { recursive: true });
const langs = process.argv.length > 2 ? process.argv.slice(2) : ['en', 'de', 'ru'];
const cfg = { WIDTH: '1920', HEIGHT: '1080', WINDOWED: '1', MAX_FPS: '144', GAMMA: '3', SHADOW_LEVEL: '4', MUSIC_VOLUME: '0.650', EFFECTS_VOLUME: '0.800' };

const browser = await launchBrowser();
try {
  for (const [kind, source] of [['images', {}], ['bare', { embedded: EMBEDDED_PAGE }]]) {
    for (const lang of langs) {
      const h = await openPage(browser, source);
      await boot(h, { lang, cfg, res: ['1280x720', '1600x900', '1920x1080'], done: false });
      await h.deliver('patch\t0.637\tdown');
      await h.page.waitForTimeout(1800); // let the fade-in and the bar's transition finish
      await h.page.screenshot({ path: join(out, `main-${lang}-${kind}.png`) });
      await h.deliver('patch\t1.000\tready', 'patchdone', 'gamestate\trunning\t2');
      await h.page.waitForTimeout(500);
      await h.page.screenshot({ path: join(out, `ready-${lang}-${kind}.png`) });
      await openSettings(h);
      await h.page.waitForTimeout(400);
      await h.page.screenshot({ path: join(out, `settings-${lang}-${kind}.png`) });
      await h.close();
    }
  }
  console.log(`screenshots written to ${out}`);
} finally {
  await browser.close();
}
