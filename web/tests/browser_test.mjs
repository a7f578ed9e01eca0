// The browser edition's tests, in Debian's chromium: the program page against the headless
// runner, the picture page against pitool.
//   node browser_test.mjs SITE NATIVE_BUILD SAMPLES SHOTS
// Ends with "browser: N passed, M failed" (and M > 0: exit code 1). SHOTS: where the pages'
// screenshots are saved.
import { copyFileSync, cpSync, mkdtempSync, readFileSync, readdirSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { unzipSync } from 'fflate';
import {
  serveSite, launchBrowser, runTool, installPixelHelpers, base64Of, makePhoto, makeRawPng,
} from './browser.mjs';

const [site, build, samples, shots] = process.argv.slice(2).map((p) => resolve(p));
const bmicheck = join(build, 'bmicheck');
const pitool = join(build, 'pitool');
const scratch = mkdtempSync(join(tmpdir(), 'bmicheck-web-'));
// The headless runner loads the program's pictures from its current folder.
for (const picture of ['VOSK.001', 'VOSK.002']) copyFileSync(join(build, picture), join(scratch, picture));

let passed = 0;
let failed = 0;
// BROWSER_ONLY=REGEX runs only the checks whose names match (while working on one of them).
const only = process.env.BROWSER_ONLY ? new RegExp(process.env.BROWSER_ONLY) : null;
async function check(name, body) {
  if (only && !only.test(name)) return;
  try {
    await body();
    passed++;
    console.log('ok - ' + name);
  } catch (e) {
    failed++;
    console.log('not ok - ' + name + '\n    ' + String(e && e.stack ? e.stack : e).split('\n').slice(0, 4).join('\n    '));
  }
}
function expect(condition, what) {
  if (!condition) throw new Error(what);
}

// Everything a page logs as an error, every request that leaves the site, and every breach of
// the page's content security policy.
async function watch(page, address) {
  const faults = [];
  await page.addInitScript(() => {
    window.cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.cspViolations.push(e.violatedDirective + ' ' + e.blockedURI);
    });
  });
  page.on('console', (m) => { if (m.type() === 'error') faults.push('console: ' + m.text()); });
  page.on('pageerror', (e) => faults.push('page error: ' + e.message));
  page.on('request', (r) => {
    const url = r.url();
    if (!url.startsWith(address) && !url.startsWith('blob:') && !url.startsWith('data:')) faults.push('request: ' + url);
  });
  return faults;
}

// Whether the page runs under a strict policy of its own, and nothing has breached it.
async function policyHeld(page) {
  const policy = await page.evaluate(() => {
    const meta = document.querySelector('meta[http-equiv="Content-Security-Policy"]');
    return meta ? meta.content : '';
  });
  expect(/script-src 'self'/.test(policy) && /style-src 'self'/.test(policy) && !/unsafe-inline/.test(policy),
    'the policy is "' + policy + '"');
  const breaches = await page.evaluate(() => window.cspViolations);
  expect(breaches.length === 0, 'breaches of the policy: ' + breaches.join(', '));
}

// The controls Tab reaches from the top of the page, in order, as "tag#id" or "tag:text"; at
// the program page's screen, Ctrl+Alt leaves it. Gives those met and all the page's visible
// controls.
async function tabThrough(page, rounds) {
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  const reached = [];
  for (let i = 0; i < rounds; i++) {
    await page.keyboard.press('Tab');
    let here = await page.evaluate(() => {
      const e = document.activeElement;
      return e.tagName === 'CANVAS' && e.id === 'screen' ? 'screen' : null;
    });
    if (here === 'screen') {
      reached.push('canvas#screen');
      await page.keyboard.press('Control+Alt');
    }
    here = await page.evaluate(() => {
      const e = document.activeElement;
      const visible = getComputedStyle(e).outlineStyle !== 'none' || e === document.body;
      return { name: e.tagName.toLowerCase() + (e.id ? '#' + e.id : ':' + e.textContent.trim()), visible };
    });
    expect(here.visible, here.name + ' has the focus but shows no outline');
    reached.push(here.name);
  }
  const all = await page.evaluate(() => [...document.querySelectorAll('a[href], button, input, select, canvas[tabindex]')]
    .filter((e) => e.getClientRects().length > 0 && !e.disabled && e.tabIndex >= 0)
    .map((e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : ':' + e.textContent.trim())));
  return { reached, all };
}

const { address, stop } = await serveSite(site);
const browser = await launchBrowser();
try {
  // ---- The site's files -------------------------------------------------------------------------
  await check('site: each module exports just the calls its page makes; the benchmark\'s module lies beside the site, and no file of the site holds its call', async () => {
    const exported = (module) =>
      [...new Set([...readFileSync(module, 'utf8').matchAll(/Module\["_(web_\w+)"\]=/g)].map((m) => m[1]))].sort();
    const called = (script) =>
      [...new Set([...readFileSync(join(site, script), 'utf8').matchAll(/(?:\._|ccall\(')(web_\w+)/g)].map((m) => m[1]))].sort();
    for (const [module, script] of [['pitool.js', 'pitool_worker.js'], ['bmicheck.js', 'program.js']]) {
      const have = exported(join(site, module)).join(' ');
      const want = called(script).join(' ');
      expect(have !== '' && have === want, module + ' exports ' + have + '; ' + script + ' calls ' + want);
    }
    const bench = exported(join(dirname(site), 'bench', 'bench_loads.js'));
    expect(bench.includes('web_bench_loads'), 'the benchmark\'s module exports ' + bench.join(' '));
    const holding = readdirSync(site).filter((file) => readFileSync(join(site, file)).includes('web_bench_loads'));
    expect(holding.length === 0, 'the site\'s ' + holding.join(', ') + ' hold the benchmark\'s call');
  });

  // ---- The program page ------------------------------------------------------------------------
  {
    const context = await browser.newContext({ viewport: { width: 1360, height: 900 } });
    const page = await context.newPage();
    const faults = await watch(page, address);
    await page.goto(address + 'index.html');
    await installPixelHelpers(page);
    // Once loaded, the page needs no network.
    await page.waitForFunction(() => window.bmicheckStats && window.bmicheckStats.running, null, { timeout: 15000 });
    await context.setOffline(true);
    const waitForInput = () => page.waitForFunction(() => window.bmicheckStats.waitingForInput, null, { timeout: 15000 });
    const frameDiffers = (png) => page.evaluate((b64) => window.testDiffer(document.getElementById('screen'), b64), png);
    await page.evaluate(() => {
      window.testKeys = [];
      window.addEventListener('keydown', (e) => window.testKeys.push({ key: e.key, ctrl: e.ctrlKey, prevented: e.defaultPrevented }));
    });

    await check('program page: a height too small beeps, and the box of 170 cm and 65 kg is the frame the headless runner shows', async () => {
      writeFileSync(join(scratch, 'box.keys'), '<wait><Enter><wait>20<Enter><wait>170<Enter><wait>65<Enter><wait pause><shot box>\n<wait>Q\n');
      const run = runTool(bmicheck, ['--headless', '--keys', 'box.keys'], { cwd: scratch });
      expect(run.code === 0, 'bmicheck --headless ended with ' + run.code + ': ' + run.stderr);
      const want = base64Of(join(scratch, 'box.png'));
      await waitForInput();
      // The page leaves the focus where it is at load: the visitor chooses to play.
      expect(await page.evaluate(() => document.activeElement === document.body), 'the focus at load is on ' +
        await page.evaluate(() => document.activeElement.id));
      expect(/click or press a key to play/i.test(await page.textContent('#start')) && await page.isVisible('#start'),
        'no "click or press a key to play"');
      await page.focus('#screen');
      await page.keyboard.press('Enter');
      await page.waitForTimeout(50);
      await waitForInput();
      await page.waitForFunction(() => /height in centimetres/.test(document.getElementById('status').textContent), null, { timeout: 2000 });
      await page.keyboard.type('20');
      await page.keyboard.press('Enter');
      await waitForInput();
      const sound = await page.evaluate(() => [window.bmicheckStats.bells, window.bmicheckStats.tones]);
      expect(sound[0] === 1 && sound[1] === 1, 'bells rung and tones sounded: ' + sound);
      // The refusal is said, with the reason.
      const refused = await page.textContent('#status');
      expect(/height 20 cm was refused/.test(refused) && /50 cm or more/.test(refused), 'the page says "' + refused + '"');
      // Backspace takes back a digit typed too many.
      await page.keyboard.type('179');
      await page.keyboard.press('Backspace');
      await page.keyboard.type('0');
      await page.keyboard.press('Enter');
      await waitForInput();
      await page.keyboard.type('65');
      await page.keyboard.press('Enter');
      // The box stays for the pause of about a second; the frame is read until it matches.
      let differs = 'never read';
      for (let tries = 0; tries < 100 && differs; tries++) {
        differs = await frameDiffers(want);
        if (differs) await page.waitForTimeout(20);
      }
      expect(differs === null, 'the frame never matched: ' + differs);
      // The result in words, in a live region, while the box is lit and after it.
      const result = await page.locator('#result');
      expect(await result.getAttribute('aria-live') === 'polite', 'the result line is not a live region');
      const words = await result.textContent();
      expect(/index 22\.5\b/.test(words) && /normal/.test(words) && /標準/.test(words) && /170 cm and 65 kg/.test(words),
        'the result line says "' + words + '"');
      await page.screenshot({ path: join(shots, 'web-program.png') });
      // The text screen's characters are on the page for screen readers.
      await page.waitForFunction(() => /170[^]*65/.test(document.getElementById('screen-text').textContent), null, { timeout: 2000 });
      const text = await page.textContent('#screen-text');
      expect(/170/.test(text) && /65/.test(text), 'the screen reader\'s text: ' + text);
      // The line stays after the box has gone, back on the title.
      await page.waitForFunction(() => /capital Q/.test(document.getElementById('status').textContent), null, { timeout: 15000 });
      expect(await result.textContent() === words, 'the result line after the round: ' + await result.textContent());
    });

    await check('program page: CTRL+S holds the program, CTRL+C ends the hold, "Q" ends it with exit code 0', async () => {
      // Back on the title, waiting for Enter or Q.
      await page.waitForFunction(() => window.bmicheckStats.waitingForInput && window.bmicheckStats.presents > 0, null, { timeout: 15000 });
      await page.waitForTimeout(300);
      await waitForInput();
      const title = await page.evaluate(() => document.getElementById('screen').toDataURL());
      await page.keyboard.press('Control+s');
      await page.keyboard.type('Q');
      // Held: the Q waits in the key buffer and the title stays, where it would fade out at once.
      await page.waitForTimeout(1200);
      const held = await page.evaluate(() => [document.getElementById('screen').toDataURL(), window.bmicheckStats.running]);
      expect(held[1], 'the program ended during the hold');
      expect(held[0] === title, 'the screen changed during the hold');
      await page.keyboard.press('Control+c');
      await page.waitForFunction(() => !window.bmicheckStats.running, null, { timeout: 10000 });
      const code = await page.evaluate(() => window.bmicheckStats.exitCode);
      expect(code === 0, 'exit code ' + code);
      const shown = await page.textContent('#status');
      expect(shown === 'The program has ended.', 'the page says: ' + shown);
      expect(await page.isVisible('#again'), 'no way to start again');
      const keys = await page.evaluate(() => window.testKeys.filter((k) => k.ctrl && k.key.length === 1));
      expect(keys.length >= 2 && keys.every((k) => k.prevented), 'CTRL keys the browser acted on: ' + JSON.stringify(keys));
    });

    await check('program page: "Start again" runs the program afresh, to the title the headless runner shows', async () => {
      await page.click('#again');
      await page.waitForFunction(() => window.bmicheckStats.running && window.bmicheckStats.runs === 2, null, { timeout: 5000 });
      writeFileSync(join(scratch, 'title.keys'), '<wait><shot title>\nQ\n');
      const run = runTool(bmicheck, ['--headless', '--keys', 'title.keys'], { cwd: scratch });
      expect(run.code === 0, 'bmicheck --headless ended with ' + run.code + ': ' + run.stderr);
      await waitForInput();
      const differs = await frameDiffers(base64Of(join(scratch, 'title.png')));
      expect(differs === null, 'the title of a fresh run: ' + differs);
    });

    await check('program page: Pause/Break breaks the program as STOP, as the headless runner shows it; a key then ends it', async () => {
      writeFileSync(join(scratch, 'break.keys'), '<wait><STOP><wait><shot break>\nx\n');
      const run = runTool(bmicheck, ['--headless', '--keys', 'break.keys'], { cwd: scratch });
      expect(run.code === 0, 'bmicheck --headless ended with ' + run.code + ': ' + run.stderr);
      await page.keyboard.press('Pause');
      await page.waitForTimeout(50);
      await waitForInput();
      const differs = await frameDiffers(base64Of(join(scratch, 'break.png')));
      expect(differs === null, 'the break: ' + differs);
      await page.keyboard.press('x');
      await page.waitForFunction(() => !window.bmicheckStats.running, null, { timeout: 10000 });
      const code = await page.evaluate(() => window.bmicheckStats.exitCode);
      expect(code === 0, 'exit code ' + code);
    });

    await check('program page: Tab reaches every control, Ctrl+Alt leaves the screen, and a key with nothing focused starts at the screen', async () => {
      await page.click('#again');
      await page.waitForFunction(() => window.bmicheckStats.running && window.bmicheckStats.waitingForInput, null, { timeout: 15000 });
      const { reached, all } = await tabThrough(page, 30);
      const missed = all.filter((name) => !reached.includes(name));
      expect(missed.length === 0, 'Tab never reaches ' + missed.join(', ') + ' (it reached ' + reached.join(', ') + ')');
      // Tab and Esc on the screen are the machine's keys: the focus stays.
      await page.focus('#screen');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Escape');
      expect(await page.evaluate(() => document.activeElement.id) === 'screen', 'Tab or Esc left the screen');
      // Ctrl+Alt leaves it for the control after it, the visible "Leave the screen", whose own
      // click goes on to the next.
      await page.keyboard.press('Control+Alt');
      expect(await page.evaluate(() => document.activeElement.id) === 'leave', 'Ctrl+Alt did not leave the screen');
      await page.focus('#screen');
      await page.click('#leave');
      expect(await page.evaluate(() => document.activeElement.id) === 'shot', '"Leave the screen" left the focus on ' +
        await page.evaluate(() => document.activeElement.id));
      // Without the focus, the page says to press a key; a key then goes to the screen.
      await page.evaluate(() => document.activeElement.blur());
      expect(await page.isVisible('#start'), 'no "press a key to start"');
      const before = await page.evaluate(() => window.bmicheckStats.wakes);
      await page.keyboard.press('Enter');
      expect(await page.evaluate(() => document.activeElement.id) === 'screen', 'a key did not give the screen the focus');
      expect(!(await page.isVisible('#start')), '"press a key to start" stays');
      await page.waitForFunction((n) => window.bmicheckStats.wakes > n, before, { timeout: 5000 });
      // A click on the black margin keeps the focus on the screen.
      await page.mouse.click(5, (await page.locator('#stage').boundingBox()).y + 5);
      expect(await page.evaluate(() => document.activeElement.id) === 'screen', 'a click on the margin lost the focus');
    });

    await check('program page: the help names each category, its bounds and the least height and weight as the program has them', async () => {
      const help = (await page.textContent('#explain')).replace(/\s+/g, ' ');
      for (const said of ['height in centimetres in the upper box (50 or more)', 'kilograms in the lower box (1 or more)',
        'underweight (やせ, 20 or less), normal (標準, above 20, below 23), overweight (過体重, 23 up to 26.5) and obese (肥満, above 26.5)']) {
        expect(help.includes(said), 'the help does not say "' + said + '": ' + help);
      }
    });

    await check('program page: no errors, no requests beyond the site, and nothing against its policy', async () => {
      expect(faults.length === 0, faults.join('\n'));
      await policyHeld(page);
    });
    await context.close();
  }

  // ---- The program page in small windows and on a touch screen ---------------------------------
  await check('program page: the screen takes the largest whole scale of CSS pixels the room leaves, at 1536 x 730 @ 1.25 and 1920 x 970; 4:3 and "fill" are kept for the next visit', async () => {
    const cases = [
      // viewport, pixel ratio, the scale, the CSS width of the screen
      [{ width: 1536, height: 730 }, 1.25, 1, 640],
      [{ width: 1920, height: 970 }, 1, 2, 1280],
    ];
    for (const [viewport, ratio, scale, width] of cases) {
      const context = await browser.newContext({ viewport, deviceScaleFactor: ratio });
      const page = await context.newPage();
      await page.goto(address + 'index.html');
      await page.waitForFunction(() => window.bmicheckStats && window.bmicheckStats.running, null, { timeout: 15000 });
      const at = viewport.width + ' x ' + viewport.height + ' @ ' + ratio;
      const shown = () => page.evaluate(() => {
        const r = document.getElementById('screen').getBoundingClientRect();
        const page = document.documentElement;
        return { w: r.width, h: r.height, bottom: r.bottom, scale: window.bmicheckStats.scale,
          scrolls: page.scrollHeight > innerHeight || page.scrollWidth > innerWidth,
          crisp: getComputedStyle(document.getElementById('screen')).imageRendering !== 'auto' };
      });
      const seen = await shown();
      expect(seen.scale === scale && seen.w === width && seen.h === width * 400 / 640 && seen.crisp,
        at + ': ' + JSON.stringify(seen));
      // It is the largest: the next step would not fit beside the page's bars, and nothing scrolls.
      expect(!seen.scrolls && (seen.h / scale) * (scale + 1) > viewport.height - 60, at + ': ' + JSON.stringify(seen));
      if (ratio === 1.25) await page.screenshot({ path: join(shots, 'web-program-1536x730.png') });
      // The help unfolds and folds away.
      expect(!(await page.isVisible('#explain')), at + ': the help is open at load');
      // 4:3 and "fill", remembered.
      await page.setChecked('#aspect', true);
      await page.setChecked('#fit', true);
      await page.reload();
      await page.waitForFunction(() => window.bmicheckStats && window.bmicheckStats.running, null, { timeout: 15000 });
      const again = await shown();
      expect(await page.isChecked('#aspect') && await page.isChecked('#fit'), at + ': the choices were not kept');
      expect(Math.abs(again.h / again.w - 480 / 640) < 0.01 && !again.crisp && again.bottom <= viewport.height,
        at + ' at 4:3, filled: ' + JSON.stringify(again));
      await context.close();
    }
  });

  await check('program page: in 640 x 360 and 360 x 640 the screen is at 1x or more and the page scrolls to all of it; "fit" makes it smaller, smooth', async () => {
    for (const viewport of [{ width: 640, height: 360 }, { width: 360, height: 640 }]) {
      const context = await browser.newContext({ viewport });
      const page = await context.newPage();
      await page.goto(address + 'index.html');
      await page.waitForFunction(() => window.bmicheckStats && window.bmicheckStats.running, null, { timeout: 15000 });
      const at = viewport.width + ' x ' + viewport.height;
      const shown = await page.evaluate(() => {
        const r = document.getElementById('screen').getBoundingClientRect();
        const page = document.documentElement;
        return { w: r.width, h: r.height, scrolls: page.scrollHeight > innerHeight || page.scrollWidth > innerWidth };
      });
      expect(shown.w >= 640 && shown.h >= 400, at + ': the screen is ' + shown.w + ' x ' + shown.h);
      expect(shown.scrolls, at + ': the page does not scroll');
      // Scrolled to its far corner, the screen's bottom right is in the window.
      await page.evaluate(() => window.scrollTo(1e6, 1e6));
      const corner = await page.evaluate(() => {
        const r = document.getElementById('screen').getBoundingClientRect();
        return [r.right <= innerWidth + 0.5, r.bottom <= innerHeight + 0.5];
      });
      expect(corner[0] && corner[1], at + ': the screen\'s corner cannot be scrolled to');
      await page.setChecked('#fit', true);
      const fitted = await page.evaluate(() => {
        const c = document.getElementById('screen');
        return { w: c.getBoundingClientRect().width, smooth: getComputedStyle(c).imageRendering === 'auto' };
      });
      expect(fitted.w < 640 && fitted.w <= viewport.width && fitted.smooth, at + ' fitted: ' + JSON.stringify(fitted));
      await context.close();
    }
  });

  await check('program page on a touch screen: the keypad types as the keyboard does, to the headless runner\'s frame', async () => {
    const context = await browser.newContext({ viewport: { width: 800, height: 1280 }, isMobile: true, hasTouch: true });
    const page = await context.newPage();
    await page.goto(address + 'index.html');
    await installPixelHelpers(page);
    await page.waitForFunction(() => window.bmicheckStats.running && window.bmicheckStats.waitingForInput, null, { timeout: 15000 });
    expect(await page.isVisible('#keypad'), 'no keypad on a touch screen');
    writeFileSync(join(scratch, 'keypad.keys'), '<wait><Enter><wait>1790<BS><Enter><wait>65<Enter><wait pause><shot keypad>\n<wait>Q\n');
    const run = runTool(bmicheck, ['--headless', '--keys', 'keypad.keys'], { cwd: scratch });
    expect(run.code === 0, 'bmicheck --headless ended with ' + run.code + ': ' + run.stderr);
    const tap = async (key) => {
      await page.waitForFunction(() => window.bmicheckStats.waitingForInput, null, { timeout: 15000 });
      await page.tap('#keypad button[data-key="' + key + '"]');
    };
    await tap('Enter');
    await page.waitForTimeout(50);
    for (const key of ['1', '7', '9', '0', 'Backspace', 'Enter', '6', '5', 'Enter']) await tap(key);
    const want = base64Of(join(scratch, 'keypad.png'));
    let differs = 'never read';
    for (let tries = 0; tries < 100 && differs; tries++) {
      differs = await page.evaluate((b64) => window.testDiffer(document.getElementById('screen'), b64), want);
      if (differs) await page.waitForTimeout(20);
    }
    expect(differs === null, 'the frame never matched: ' + differs);
    await context.close();
  });

  // ---- The picture page ------------------------------------------------------------------------
  {
    const context = await browser.newContext({ viewport: { width: 1360, height: 1000 }, acceptDownloads: true });
    const page = await context.newPage();
    const faults = await watch(page, address);
    await page.goto(address + 'view.html');
    await installPixelHelpers(page);
    // Offline once the site is kept: the fresh workers the page takes come from the kept files.
    await page.waitForFunction(() => window.pictureWorkerReady === true && window.siteReadyOffline === true &&
      !!navigator.serviceWorker.controller, null, { timeout: 30000 });
    await context.setOffline(true);
    const card = (name) => page.locator('.card[data-name="' + name + '"]').first();
    const openFiles = async (files) => {
      const before = await page.locator('.card[data-state=done]').count();
      await page.setInputFiles('#open', files);
      await page.waitForFunction((n) => document.querySelectorAll('.card[data-state=done]').length === n,
        before + files.length, { timeout: 60000 });
    };
    const canvasDiffers = (name, className, png) => card(name).locator('canvas.' + className)
      .evaluate((canvas, b64) => window.testDiffer(canvas, b64), base64Of(png));
    const savedPi = async (name) => {
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        card(name).locator('button', { hasText: /^Save .*\.pi$/ }).click(),
      ]);
      const path = join(scratch, 'saved-' + download.suggestedFilename());
      await download.saveAs(path);
      return path;
    };

    const pictures = [join(build, 'VOSK.001'), join(build, 'VOSK.002')];
    const sampleNames = ['cartoon.pi', 'fsgrad.pi', 'plasma.pi'];
    if (sampleNames.every((s) => existsSync(join(samples, s)))) {
      pictures.push(...sampleNames.map((s) => join(samples, s)));
    } else {
      console.log('# SKIP the three samples: ' + samples + ' is missing or incomplete; only the program pictures are checked');
    }
    await check('picture page: each picture, and the screen of a load of it, as pitool decode gives them', async () => {
      await openFiles(pictures);
      for (const file of pictures) {
        const name = file.split('/').pop();
        for (const [className, extra] of [['picture', []], ['screen', ['--screen']]]) {
          const png = join(scratch, name + '.' + className + '.png');
          const decoded = runTool(pitool, ['decode', ...extra, file, png]);
          expect(decoded.code === 0, 'pitool decode ' + name + ': ' + decoded.stderr);
          const differs = await canvasDiffers(name, className, png);
          expect(differs === null, name + ' (' + className + '): ' + differs);
        }
        const info = runTool(pitool, ['info', file]);
        const shown = await card(name).locator('details pre').textContent();
        expect(shown === String(info.stdout), name + ': the header differs from pitool info');
      }
      // What "Save as PNG" gives is pitool's picture, compressed.
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        card('VOSK.001').locator('button', { hasText: /^Save VOSK\.001\.png$/ }).click(),
      ]);
      expect(download.suggestedFilename() === 'VOSK.001.png', 'saved as ' + download.suggestedFilename());
      const saved = join(scratch, 'saved-' + download.suggestedFilename());
      await download.saveAs(saved);
      const native = join(scratch, 'VOSK.001.picture.png');
      const same = await page.evaluate(([a, b]) => window.testDifferPng(a, b), [base64Of(saved), base64Of(native)]);
      expect(same === null, 'the saved PNG: ' + same);
      expect(readFileSync(saved).length < 32000, 'the saved PNG takes ' + readFileSync(saved).length + ' bytes');
      await page.selectOption('#zoom', '1');
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.screenshot({ path: join(shots, 'web-view.png') });
      await page.selectOption('#zoom', '2');
    });

    await check('picture page: the header\'s fields are those pitool info --json gives, a Shift-JIS comment as its text', async () => {
      const png = join(scratch, 'fields.png');
      const plain = join(scratch, 'fields-plain.pi');
      expect(runTool(pitool, ['decode', join(build, 'VOSK.002'), png]).code === 0, 'pitool decode');
      const made = runTool(pitool, ['encode', '--strip', '--position', '8,16', '--transparent', '3', '--aspect', '2,1', png, plain]);
      expect(made.code === 0, 'pitool encode: ' + made.stderr);
      // The comment in Shift-JIS, as PC-9801 files hold it, and a further text after it.
      const bytes = readFileSync(plain);
      const path = join(scratch, 'fields.pi');
      writeFileSync(path, Buffer.concat([Buffer.from('Pi'), Buffer.from([0x93, 0xfa, 0x96, 0x7b, 0x8c, 0xea]),
        Buffer.from([0x1a]), Buffer.from('note'), bytes.subarray(3)]));
      const header = JSON.parse(String(runTool(pitool, ['info', '--json', path]).stdout));
      await openFiles([path]);
      const shown = await card('fields.pi').locator('dl.header').evaluate((list) => {
        const pairs = {};
        for (const term of list.querySelectorAll('dt')) pairs[term.textContent] = term.nextElementSibling;
        return {
          comment: pairs.comment.textContent,
          further: pairs['further text'] ? pairs['further text'].textContent : null,
          size: pairs.size.textContent,
          position: pairs.position.textContent,
          aspect: pairs.aspect.textContent,
          transparent: pairs['transparent colour'].textContent,
          swatches: [...pairs.palette.querySelectorAll('.swatch')].map((s) => s.title),
        };
      });
      const want = {
        comment: '\u65e5\u672c\u8a9e',
        further: 'note',
        size: header.width + ' × ' + header.height,
        position: '8,16',
        aspect: '2,1 (200 lines)',
        transparent: '3',
        swatches: header.palette.map((levels, n) => 'colour ' + n + ': ' + levels.join(',')),
      };
      expect(header.comment.encoding === 'shift_jis', 'pitool info --json: ' + JSON.stringify(header.comment));
      expect(JSON.stringify(shown) === JSON.stringify(want), 'the page shows ' + JSON.stringify(shown) + ', not ' + JSON.stringify(want));
    });

    // A message in the visitor's words: pitool's reason (what follows its last status or name),
    // without the program's name, the library's status or an option's spelling.
    const inVisitorsWords = (shown, stderr) => {
      const reason = stderr.trim().split('\n')[0].split(': ').pop().replace(/^--\w+ /, '');
      return shown.toLowerCase().includes(reason.toLowerCase()) && !/pitool|PI_[A-Z]|\(-\d+\)|--\w/.test(shown);
    };
    await check('picture page: files that are not whole Pi pictures get the message pitool gives; a cut one is shown, in the page\'s words; any name is a name', async () => {
      const vosk = readFileSync(join(build, 'VOSK.001'));
      const files = {
        'notes.pi': Buffer.from('not a picture\n'),
        'header-cut.pi': vosk.subarray(0, 20),
        'body-cut.pi': vosk.subarray(0, Math.floor(vosk.length / 2)),
        'empty.pi': Buffer.alloc(0),
        // Names pitool or the page's worker could take for something else: standard input, the
        // worker's own output, an option.
        '-': Buffer.from('not a picture either\n'),
        'picture.png': vosk,
        '--screen': vosk.subarray(0, 20),
      };
      const paths = [];
      for (const [name, bytes] of Object.entries(files)) {
        writeFileSync(join(scratch, name), bytes);
        paths.push(join(scratch, name));
      }
      await openFiles(paths);
      let messages = 0;
      for (const name of Object.keys(files)) {
        // As a shell user names the file: "-" alone would be standard input.
        const path = name === '-' ? './-' : name;
        let tool = runTool(pitool, ['info', '--', path], { cwd: scratch });
        if (tool.code === 0) tool = runTool(pitool, ['decode', '--', path, 'out.png'], { cwd: scratch });
        if (tool.code === 0) {
          expect(await card(name).getAttribute('data-kind') === 'pi', name + ': pitool decodes it, the page does not');
          const differs = await canvasDiffers(name, 'picture', join(scratch, 'out.png'));
          expect(differs === null, name + ': ' + differs);
          continue;
        }
        messages++;
        const shown = await card(name).locator('.message').textContent();
        const short = join(scratch, 'short.png');
        if (runTool(pitool, ['decode', '--allow-short', '--', path, short], { cwd: scratch }).code !== 0) {
          expect(inVisitorsWords(shown, tool.stderr), name + ': the page says "' + shown + '", pitool "' + tool.stderr.trim() + '"');
          continue;
        }
        // A body cut short is shown as a load shows it, as pitool decode --allow-short writes it,
        // and the page says so in its own words, with the lines pitool info counts.
        expect(await card(name).getAttribute('data-kind') === 'cut', name + ': not shown as a load shows it');
        const differs = await canvasDiffers(name, 'picture', short);
        expect(differs === null, name + ' as a load shows it: ' + differs);
        const [, from, of] = /^complete: no \((\d+) of (\d+) lines\)$/m.exec(String(runTool(pitool, ['info', '--', path], { cwd: scratch }).stdout));
        expect(shown.includes(from + ' of the picture\'s ' + of + ' lines') && !/nothing written/.test(shown),
          name + ': the page says "' + shown + '"');
      }
      expect(messages >= 4, 'only ' + messages + ' of the files are refused by pitool');
    });

    await check('picture page: pictures of at most 16 colours encode to the bytes of pitool encode', async () => {
      // A palette PNG (its indices are the colour numbers) and an RGB one (numbered by pitool).
      const rgb = join(scratch, 'screen-rgb.png');
      expect(runTool(pitool, ['decode', '--screen', join(build, 'VOSK.002'), rgb]).code === 0, 'no RGB screen');
      // The second with the header's options the page offers.
      const inputs = [[join(build, 'assets', 'title.png'), []],
        [rgb, ['--comment', 'made in the page', '--position', '8,16', '--transparent', '3', '--aspect', '2,1']]];
      for (const [input, options] of inputs) {
        await page.fill('#comment', options.length ? 'made in the page' : '');
        await page.fill('#position', options.length ? '8,16' : '');
        await page.fill('#transparent', options.length ? '3' : '');
        await page.setChecked('#lines200', options.length > 0);
        await openFiles([input]);
        const name = input.split('/').pop();
        const want = join(scratch, name + '.want.pi');
        const encoded = runTool(pitool, ['encode', ...options, input, want]);
        expect(encoded.code === 0, 'pitool encode ' + name + ': ' + encoded.stderr);
        const saved = await savedPi(name);
        expect(readFileSync(saved).equals(readFileSync(want)), name + ': the .pi differs from pitool encode');
      }
      // An option pitool refuses gets pitool's message, in words, at its field, until the field
      // changes; the card points there.
      await page.fill('#transparent', '16');
      await openFiles([rgb]);
      const refused = runTool(pitool, ['encode', '--transparent', '16', rgb, join(scratch, 'refused.pi')]);
      const atField = await page.textContent('#transparent-error');
      const onCard = await page.locator('.card[data-state=done]').last().locator('.message').textContent();
      try {
        expect(refused.code !== 0 && inVisitorsWords(atField, refused.stderr) && /^The transparent colour /.test(atField),
          'the field says "' + atField + '", pitool "' + refused.stderr + '"');
        expect(await page.getAttribute('#transparent', 'aria-invalid') === 'true' && /transparent colour/.test(onCard),
          'the card says "' + onCard + '"');
        await page.fill('#transparent', '');
        expect(!(await page.isVisible('#transparent-error')), 'the field\'s message stays after it changed');
      } finally {
        for (const field of ['#comment', '#position', '#transparent']) await page.fill(field, '');
      }
      // A cut PNG gets pitool's reason, not the PNG reader's.
      const cut = join(scratch, 'cut.png');
      writeFileSync(cut, readFileSync(join(build, 'assets', 'title.png')).subarray(0, 100));
      await openFiles([cut]);
      const cutSaid = await card('cut.png').locator('.message').textContent();
      const cutTool = runTool(pitool, ['encode', cut, join(scratch, 'cut.pi')]);
      expect(inVisitorsWords(cutSaid, cutTool.stderr), 'the page says "' + cutSaid + '", pitool "' + cutTool.stderr.trim() + '"');
      // The picker offers what the page reads: Pi files and pictures of pixels, not SVG drawings.
      const accept = await page.getAttribute('#open', 'accept');
      expect(!/svg|image\/\*/.test(accept) && /\.pi\b/.test(accept) && /image\/png/.test(accept), 'the picker accepts ' + accept);
      await page.setChecked('#lines200', false);
    });

    await check('picture page: PNGs with alpha, twin palette entries, 16-bit or 2-bit samples encode to the bytes of pitool encode', async () => {
      const rgba = (w, h, at) => {
        const rows = [];
        for (let y = 0; y < h; y++) rows.push(Buffer.from(Array.from({ length: w }, (_, x) => at(x, y)).flat()));
        return rows;
      };
      const colours = [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 0], [0, 0, 0], [255, 255, 255], [136, 68, 17], [17, 170, 238]];
      // 16-bit samples whose low byte is high: their high byte alone is what pitool takes (8 is
      // level 0; rounded to 9 it would be level 1).
      const wide = (v) => [v >> 8, v & 255];
      const fixtures = {
        // A transparent red is red, not the black a premultiplying decoder makes of it.
        'alpha-4x1.png': { width: 4, height: 1, colourType: 6,
          rows: rgba(4, 1, (x) => [[255, 0, 0, 0], [0, 255, 0, 128], [0, 0, 255, 255], [0, 0, 0, 0]][x]) },
        'alpha-320x200.png': { width: 320, height: 200, colourType: 6,
          rows: rgba(320, 200, (x, y) => [...colours[((x >> 5) ^ (y >> 5)) & 7], (x + y) & 255]) },
        // Entries 1 and 2 are the same white: the file's own indices decide, not the colours.
        'palette-twins.png': { width: 8, height: 2, depth: 4, colourType: 3,
          palette: [0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 0, 0], alpha: [255, 0],
          rows: [[0x01, 0x23, 0x21, 0x10], [0x33, 0x22, 0x11, 0x00]] },
        'rgb-16bit.png': { width: 4, height: 2, depth: 16, colourType: 2,
          rows: rgba(4, 2, (x, y) => [0x08ff, 0x88ff, x * 0x4000 + y * 0x10ff].flatMap(wide)) },
        'grey-alpha-16bit.png': { width: 3, height: 1, depth: 16, colourType: 4,
          rows: [[0x08ff, 0x0000, 0x7f80, 0xffff, 0xffff, 0x1234].flatMap(wide)] },
        'grey-2bit.png': { width: 8, height: 1, depth: 2, colourType: 0, rows: [[0b00011011, 0b11100100]] },
        // A drawing larger than the screen keeps its pixels: only photos are fitted.
        'drawing-1280x800.png': { width: 1280, height: 800, colourType: 2,
          rows: rgba(1280, 800, (x, y) => colours[((x >> 6) ^ (y >> 6)) & 7]) },
      };
      // Interlaced at 4 bits a pixel, with the filters a real encoder picks.
      const interlaced = runTool('convert', [join(build, 'assets', 'title.png'), '-interlace', 'PNG', join(scratch, 'interlaced-4bit.png')]);
      expect(interlaced.code === 0, 'convert: ' + interlaced.stderr);
      const made = readFileSync(join(scratch, 'interlaced-4bit.png'));
      expect(made[24] === 4 && made[25] === 3 && made[28] === 1, 'convert made no interlaced 4-bit palette PNG');
      fixtures['interlaced-4bit.png'] = made;
      for (const [name, fixture] of Object.entries(fixtures)) {
        const input = join(scratch, name);
        writeFileSync(input, Buffer.isBuffer(fixture) ? fixture : makeRawPng(fixture));
        const want = join(scratch, name + '.want.pi');
        const encoded = runTool(pitool, ['encode', name, want], { cwd: scratch });
        expect(encoded.code === 0, 'pitool encode ' + name + ': ' + encoded.stderr);
        await openFiles([input]);
        const saved = await savedPi(name);
        expect(readFileSync(saved).equals(readFileSync(want)), name + ': the .pi (' + readFileSync(saved).length +
          ' bytes) differs from pitool encode\'s (' + readFileSync(want).length + ')');
        const notes = await card(name).locator('p.notes').allTextContents();
        expect(notes.join('') === encoded.stderr.trim(), name + ': the page notes "' + notes.join('') + '", pitool "' + encoded.stderr.trim() + '"');
      }
    });

    await check('picture page: a 4,000 x 3,000 photo is refused or fitted within a second; the fitted .pi decodes to what the page shows; Cancel ends a card\'s work', async () => {
      const name = 'photo-4000.png';
      writeFileSync(join(scratch, name), makePhoto(4000, 3000));
      // Not fitted: refused at once, with the offer to fit it.
      await page.setChecked('#fit', false);
      let started = Date.now();
      await page.setInputFiles('#open', [join(scratch, name)]);
      await card(name).locator('.message').waitFor({ timeout: 1000 });
      expect(Date.now() - started < 1000, 'refused after ' + (Date.now() - started) + ' ms');
      const refused = await card(name).locator('.message').textContent();
      expect(/4,000 × 3,000/.test(refused) && /1,280/.test(refused), 'the page says "' + refused + '"');
      expect(await card(name).locator('button.fit-offer').textContent() === 'Fit it to 533 × 400', 'no offer to fit it');
      // Fitted (as by default): the card says so at once, and the result is pitool's picture.
      await page.setChecked('#fit', true);
      started = Date.now();
      await card(name).locator('button.fit-offer').click();
      await page.waitForFunction((n) => /fitted to 533 × 400/.test(document.querySelector('.card[data-name="' + n + '"] .size').textContent), name, { timeout: 1000 });
      expect(Date.now() - started < 1000, 'fitted after ' + (Date.now() - started) + ' ms');
      await page.waitForSelector('.card[data-name="' + name + '"][data-state=done]', { timeout: 60000 });
      const saved = await savedPi(name);
      const back = join(scratch, name + '.back.png');
      const decoded = runTool(pitool, ['decode', saved, back]);
      expect(decoded.code === 0, 'pitool decode of the fitted .pi: ' + decoded.stderr);
      expect(/^width: 533$/m.test(String(runTool(pitool, ['info', saved]).stdout)), 'the .pi is not 533 wide');
      const differs = await canvasDiffers(name, 'result', back);
      expect(differs === null, name + ': ' + differs);
      // Fitted for the 200-line display: half the lines, with the aspect that shows them tall.
      await page.selectOption('#fit-size', 'lines200');
      await page.evaluate(() => { for (const c of document.querySelectorAll('.card')) c.remove(); });
      await openFiles([join(scratch, name)]);
      const info = String(runTool(pitool, ['info', await savedPi(name)]).stdout);
      expect(/^width: 533$/m.test(info) && /^height: 200$/m.test(info) && /^aspect: 2,1 \(200 lines\)$/m.test(info),
        'fitted for 200 lines: ' + info.split('\n').slice(0, 6).join('; '));
      await page.selectOption('#fit-size', 'screen');
      // Two more: the first is cancelled at work, the second then runs to its end.
      await page.evaluate(() => { for (const c of document.querySelectorAll('.card')) c.remove(); });
      const second = 'photo-small-after.png';
      writeFileSync(join(scratch, second), makePhoto(320, 200));
      await page.setInputFiles('#open', [join(scratch, name), join(scratch, second)]);
      await page.waitForFunction((n) => {
        const bar = document.querySelector('.card[data-name="' + n + '"] progress');
        return bar && document.querySelector('.card[data-name="' + n + '"] .status .dim').textContent !== 'Reading…';
      }, name, { timeout: 30000 }).catch(async (e) => {
        throw new Error(e.message + '; the cards: ' + await page.evaluate(() => [...document.querySelectorAll('.card')]
          .map((c) => c.dataset.state + ' ' + c.innerText.replace(/\s+/g, ' ').slice(0, 200)).join(' | ')));
      });
      await card(name).locator('button.cancel').click();
      await page.waitForSelector('.card[data-name="' + second + '"][data-state=done]', { timeout: 30000 });
      expect(await card(name).getAttribute('data-kind') === 'cancelled', 'the cancelled card: ' + await card(name).getAttribute('data-kind'));
      expect(await card(second).getAttribute('data-kind') === 'converted', 'the card after it: ' + await card(second).textContent());
    });

    await check('picture page: a truecolour photo becomes 16 colours, dithered or not, and its .pi decodes to what the page shows', async () => {
      const photos = [['photo-large.png', 1280, 800, true], ['photo-small.png', 320, 200, false]];
      for (const [name, width, height, dither] of photos) {
        writeFileSync(join(scratch, name), makePhoto(width, height));
        await page.setChecked('#dither', dither);
        const before = await page.locator('.card[data-state=done]').count();
        await page.setInputFiles('#open', [join(scratch, name)]);
        if (width >= 1280) {
          // A large picture shows its progress while the page stays in use.
          await page.waitForFunction(() => {
            const bar = document.querySelector('.card[data-state=working] progress');
            return bar && bar.value > 0;
          }, null, { timeout: 30000 });
          await page.fill('#comment', 'typed while converting');
          expect(await page.inputValue('#comment') === 'typed while converting', 'the page did not take input');
          await page.fill('#comment', '');
        }
        await page.waitForFunction((n) => document.querySelectorAll('.card[data-state=done]').length === n, before + 1, { timeout: 120000 });
        const result = card(name).locator('canvas.result');
        const colours = await result.evaluate((canvas) => window.testColours(canvas));
        expect(colours <= 16 && colours > 8, name + ': ' + colours + ' colours');
        const caption = await card(name).locator('figcaption').nth(1).textContent();
        expect(caption.includes(dither ? 'dithered' : 'not dithered'), name + ': ' + caption);
        const saved = await savedPi(name);
        const back = join(scratch, name + '.back.png');
        const decoded = runTool(pitool, ['decode', saved, back]);
        expect(decoded.code === 0, 'pitool decode of the saved .pi: ' + decoded.stderr);
        const differs = await canvasDiffers(name, 'result', back);
        expect(differs === null, name + ': ' + differs);
      }
    });

    await check('picture page: a pasted picture is converted; "Save all" gives one zip whose files are the single saves', async () => {
      const name = 'pasted-1.png';
      const png = readFileSync(join(build, 'assets', 'title.png'));
      const before = await page.locator('.card[data-state=done]').count();
      await page.evaluate((b64) => {
        const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        const data = new DataTransfer();
        data.items.add(new File([bytes], 'image.png', { type: 'image/png' }));
        document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true }));
      }, png.toString('base64'));
      await page.waitForFunction((n) => document.querySelectorAll('.card[data-state=done]').length === n, before + 1, { timeout: 30000 });
      const want = join(scratch, 'pasted.want.pi');
      expect(runTool(pitool, ['encode', join(build, 'assets', 'title.png'), want]).code === 0, 'pitool encode');
      expect(readFileSync(await savedPi(name)).equals(readFileSync(want)), 'the pasted picture\'s .pi differs from pitool encode');
      // Two Pi files of the same stem keep their whole names; characters a saved file's name
      // cannot hold are replaced in the zip as in a single save.
      const odd = join(scratch, 'odd<name>.pi');
      copyFileSync(join(build, 'VOSK.001'), odd);
      await openFiles([join(build, 'VOSK.001'), join(build, 'VOSK.002'), odd]);
      const single = {};
      for (const button of await page.locator('.card[data-state=done] button', { hasText: /^Save [^ ]+\.(png|pi)$/ }).all()) {
        const [download] = await Promise.all([page.waitForEvent('download'), button.click()]);
        const path = join(scratch, 'single-' + Object.keys(single).length);
        await download.saveAs(path);
        const file = download.suggestedFilename();
        if (!(file in single)) single[file] = readFileSync(path);
      }
      expect('VOSK.001.png' in single && 'VOSK.002.png' in single && Object.keys(single).some((f) => /^odd.name.\.png$/.test(f) && !/[<>]/.test(f)),
        'the single saves: ' + Object.keys(single).join(', '));
      // Saves asked for quickly, one after another, are all kept.
      let downloads = 0;
      const counted = () => downloads++;
      page.on('download', counted);
      const again = card('VOSK.001').locator('button', { hasText: /^Save VOSK\.001\.png$/ });
      for (let i = 0; i < 15; i++) await again.click();
      for (let waited = 0; downloads < 15 && waited < 8000; waited += 100) await page.waitForTimeout(100);
      page.off('download', counted);
      expect(downloads === 15, downloads + ' of 15 quick saves kept');
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save-all')]);
      expect(download.suggestedFilename() === 'pictures.zip', 'saved as ' + download.suggestedFilename());
      const zipPath = join(scratch, 'all.zip');
      await download.saveAs(zipPath);
      const zipped = unzipSync(readFileSync(zipPath));
      for (const [file, bytes] of Object.entries(single)) {
        expect(file in zipped, file + ' is not in the zip (' + Object.keys(zipped).join(', ') + ')');
        expect(Buffer.from(zipped[file]).equals(bytes), file + ' in the zip differs from its single save');
      }
    });

    await check('picture page: an original and its result compare at one zoom on a checkerboard; every change of pixels is said', async () => {
      await page.evaluate(() => { for (const c of document.querySelectorAll('.card')) c.remove(); });
      const photo = join(scratch, 'compare-800x600.png');
      writeFileSync(photo, makePhoto(800, 600));
      const sprite = join(scratch, 'compare-sprite.png');
      writeFileSync(sprite, makeRawPng({ width: 4, height: 2, colourType: 6,
        rows: [[255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0], [255, 255, 255, 255, 0, 0, 0, 255, 255, 0, 0, 128, 0, 255, 0, 255]] }));
      const gif = join(scratch, 'compare-frames.gif');
      const made = runTool('convert', ['-delay', '10', '-size', '8x8', 'xc:red', 'xc:blue', 'xc:lime', gif]);
      expect(made.code === 0, 'convert: ' + made.stderr);
      await openFiles([photo, sprite, gif, join(build, '..', 'tests', 'pictures', 'transparent.pi')].filter(existsSync));
      const said = async (name) => (await card(name).locator('ul.changes li').allTextContents()).join(' ');
      const cases = [
        // the card, what its notices say
        ['compare-800x600.png', [/Scaled from 800 × 600 to 640 × 480|Scaled from 800 × 600 to 533 × 400/, /Reduced to 16 colours/]],
        // The sprite's clear pixels are kept as the Pi file's transparent colour.
        ['compare-sprite.png', [/clear pixels are the Pi file's transparent colour, \d+/]],
        ['compare-frames.gif', [/first of its 3 frames/]],
      ];
      for (const [name, wanted] of cases) {
        const text = await said(name);
        for (const want of wanted) expect(want.test(text), name + ': the card says "' + text + '"');
      }
      // At each zoom the original is shown at its result's size, in whole device pixels.
      for (const zoomed of ['1', '2']) {
        await page.selectOption('#zoom', zoomed);
        for (const name of ['compare-800x600.png', 'compare-sprite.png']) {
          const sizes = await card(name).evaluate((c) => [c.querySelector('.original'), c.querySelector('canvas.result')]
            .map((e) => { const r = e.getBoundingClientRect(); return [r.width, r.height]; }));
          const result = await card(name).locator('canvas.result').evaluate((c) => [c.width, c.height]);
          expect(JSON.stringify(sizes[0]) === JSON.stringify(sizes[1]) && sizes[1][0] === result[0] * Number(zoomed),
            name + ' at ' + zoomed + 'x: the original ' + sizes[0] + ', the result ' + sizes[1] + ' of ' + result);
        }
      }
      const under = await card('compare-sprite.png').locator('.scroll').first().evaluate((e) => getComputedStyle(e).backgroundImage);
      expect(/conic-gradient/.test(under), 'the pictures lie on ' + under);
      // A Pi file's transparent colour shows as transparent, the sprite's result too.
      const clearInResult = await card('compare-sprite.png').locator('canvas.result').evaluate((c) =>
        [...c.getContext('2d').getImageData(0, 0, c.width, c.height).data].filter((v, i) => i % 4 === 3 && v === 0).length);
      expect(clearInResult > 0, 'the sprite\'s result shows no clear pixel');
      if (existsSync(join(build, '..', 'tests', 'pictures', 'transparent.pi'))) {
        const clear = await card('transparent.pi').locator('canvas.picture').evaluate((c) => {
          const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          let n = 0;
          for (let i = 3; i < data.length; i += 4) if (data[i] === 0) n++;
          return n;
        });
        expect(clear > 0, 'no pixel of the transparent colour is transparent');
      }
      await page.evaluate(() => window.scrollTo(0, 0));
      await card('compare-800x600.png').scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(shots, 'web-view-compare.png') });
      await page.selectOption('#zoom', '2');
    });

    await check('picture page: picture cases: every row of the shared table the page can run, the rest excused', async () => {
      await page.evaluate(() => { for (const c of document.querySelectorAll('.card')) c.remove(); });
      await page.selectOption('#zoom', '1');
      // The table's writes are of the pictures as they are: none is fitted.
      await page.setChecked('#fit', false);
      const folder = join(build, '..', 'tests', 'pictures');
      const rows = readFileSync(join(folder, 'cases.tsv'), 'utf8').split('\n')
        .filter((l) => l !== '' && !l.startsWith('#')).map((l) => l.split('\t'));
      const text = (hex) => Buffer.from(hex, 'hex').toString('utf8');
      const fields = (name) => card(name).locator('dl.header').evaluate((list) => {
        const pairs = {};
        for (const term of list.querySelectorAll('dt')) pairs[term.textContent] = term.nextElementSibling.textContent;
        return pairs;
      });
      // Alpha of the pixels at x,y of the card's canvas, and the canvas's shown width to height
      // over its own.
      const pixels = (name, className, points) => card(name).locator('canvas.' + className).evaluate((c, at) => {
        const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        const r = c.getBoundingClientRect();
        return { alpha: at.map(([x, y]) => data[(y * c.width + x) * 4 + 3]), shape: (r.height / c.height) / (r.width / c.width) };
      }, points);
      const failures = [];
      for (const [name, action, file, expectations] of rows) {
        const keys = expectations.split(' ').filter(Boolean).map((w) => w.split('='));
        const done = new Set();
        const excuse = (key, why) => { done.add(key); console.log('# ' + name + ': ' + key + ' not checked: ' + why); };
        const want = (key, ok, what) => { done.add(key); if (!ok) failures.push(name + ': ' + key + ': ' + what); };
        const value = (key) => (keys.find(([k]) => k === key) || [])[1];
        const given = value('given_text');
        await page.fill('#comment', given ? text(given) : '');
        // The page opens its files by their names: each row's under its own.
        const input = join(scratch, 'case-' + name + '-' + file);
        copyFileSync(join(folder, file), input);
        const shownName = input.split('/').pop();
        await openFiles([input]);
        const kind = await card(shownName).getAttribute('data-kind');
        const points = keys.filter(([k]) => k === 'transparent_at' || k === 'opaque_at').map(([k, v]) => [k, v.split(',').map(Number)]);
        const checkPoints = async (className) => {
          if (points.length === 0) return;
          const seen = await pixels(shownName, className, points.map(([, p]) => p));
          points.forEach(([k, p], i) => want(k, seen.alpha[i] === (k === 'opaque_at' ? 255 : 0), p + ' has alpha ' + seen.alpha[i]));
        };
        if (action === 'read' || action === 'round_trip') {
          want('action', kind === 'pi' || kind === 'cut', 'the card is ' + kind);
          const shown = await fields(shownName);
          for (const [k, v] of keys) {
            if (k === 'width' || k === 'height') want(k, shown.size.split(' × ')[k === 'width' ? 0 : 1] === v, 'the size is ' + shown.size);
            else if (k === 'status') want(k, (v === 'PI_SHORT_BODY') === (kind === 'cut'), 'the card is ' + kind);
            else if (k === 'lines') {
              const said = await card(shownName).locator('.message').textContent();
              want(k, said.includes('holds ' + v + ' of'), 'the page says "' + said + '"');
            } else if (k === 'text') want(k, shown.comment === text(v), 'the comment shows as ' + shown.comment);
            else if (k === 'comment') excuse(k, 'the page shows a read comment as its text, not its bytes');
            else if (k === 'position') want(k, shown.position === v, 'the position is ' + shown.position);
            else if (k === 'transparent') want(k, shown['transparent colour'] === v, 'the transparent colour is ' + shown['transparent colour']);
            else if (k === 'aspect') want(k, shown.aspect.startsWith(v + ' '), 'the aspect is ' + shown.aspect);
            else if (k === 'shape') {
              const [w, h] = v.split(',').map(Number);
              const seen = await pixels(shownName, 'picture', []);
              want(k, Math.abs(seen.shape - h / w) < 0.01, 'a pixel is shown ' + seen.shape + ' times as tall as wide');
            } else if (k === 'kept') excuse(k, 'the page saves what it read as a PNG, not as a Pi file');
          }
          await checkPoints('picture');
        } else if (action === 'write') {
          want('action', kind === 'converted', 'the card is ' + kind);
          const info = JSON.parse(String(runTool(pitool, ['info', '--json', await savedPi(shownName)]).stdout));
          for (const [k, v] of keys) {
            if (k === 'given_text') done.add(k);
            else if (k === 'comment') want(k, info.comment.hex === v, 'the comment is ' + info.comment.hex);
            else if (k === 'colours') {
              // The result's colours, its clear pixels all one: the colour numbers it uses.
              const used = await card(shownName).locator('canvas.result').evaluate((c) => {
                const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
                const seen = new Set();
                for (let i = 0; i < data.length; i += 4) seen.add(data[i + 3] === 0 ? 'clear' : data.slice(i, i + 4).join(','));
                return seen.size;
              });
              want(k, used === Number(v), 'the result shows ' + used + ' colours');
            }
          }
          await checkPoints('result');
        } else {
          // The page says numbers with thousands separators.
          const said = (await card(shownName).locator('.message').allTextContents()).join(' ').replace(/(\d),(?=\d{3})/g, '$1');
          const changes = (await card(shownName).locator('ul.changes li').allTextContents()).join(' ');
          if (kind === 'converted' && /Reduced to 16 colours/.test(changes)) {
            for (const [k] of keys) excuse(k, 'the page reduces a picture of more than 16 colours to 16 rather than refuse it');
            continue;
          }
          want('action', kind !== 'pi' && kind !== 'converted' && await card(shownName).locator('canvas').count() === 0 &&
            await card(shownName).locator('button', { hasText: /^Save / }).count() === 0,
          'the card is ' + kind + ', with a picture or a save: "' + await card(shownName).textContent() + '"');
          for (const [k, v] of keys) {
            if (k === 'says') want(k, said.includes(v), 'the page says "' + said + '"');
            else if (k === 'status') excuse(k, 'the page says a refusal in words, without the status\'s name');
          }
        }
        for (const [k] of keys) if (!done.has(k)) failures.push(name + ': the key ' + k + ' is neither checked nor excused');
      }
      await page.fill('#comment', '');
      await page.selectOption('#zoom', '2');
      await page.setChecked('#fit', true);
      expect(failures.length === 0, failures.join('\n    '));
    });

    await check('picture page: Fit, Again and Cancel keep the card in its place and the focus on its next control', async () => {
      await page.evaluate(() => { for (const c of document.querySelectorAll('.card')) c.remove(); });
      const big = join(scratch, 'focus-3000.png');
      writeFileSync(big, makePhoto(3000, 2000));
      const small = join(scratch, 'focus-small.png');
      writeFileSync(small, makePhoto(160, 100));
      await page.setChecked('#fit', false);
      await openFiles([big, small, join(build, 'VOSK.001')]);
      await page.setChecked('#fit', true);
      const place = (name) => page.evaluate((n) => [...document.querySelectorAll('.card')].findIndex((c) => c.dataset.name === n), name);
      const focused = () => page.evaluate(() => {
        const e = document.activeElement;
        const c = e.closest('.card');
        return (c ? c.dataset.name + ' ' : '') + e.tagName.toLowerCase() + (e.className ? '.' + e.className : '') + ':' + e.textContent.trim();
      });
      // Fit, by the keyboard: the new card's Cancel has the focus, then its first control.
      expect(await place('focus-3000.png') === 0, 'the refused card is at ' + await place('focus-3000.png'));
      await card('focus-3000.png').locator('button.fit-offer').focus();
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.activeElement.classList.contains('cancel'), null, { timeout: 10000 });
      expect(await place('focus-3000.png') === 0, 'after Fit the card is at ' + await place('focus-3000.png'));
      await page.waitForSelector('.card[data-name="focus-3000.png"][data-state=done]', { timeout: 60000 });
      expect(/^focus-3000\.png button:Save focus-3000\.pi$/.test(await focused()), 'after Fit the focus is on ' + await focused());
      // Again: in place, and the focus comes back to the new card's first control.
      await card('focus-small.png').locator('button.again').focus();
      await page.keyboard.press('Enter');
      await page.waitForSelector('.card[data-name="focus-small.png"][data-state=done]', { timeout: 30000 });
      expect(await place('focus-small.png') === 1, 'after Again the card is at ' + await place('focus-small.png'));
      expect(/^focus-small\.png button:Save focus-small\.pi$/.test(await focused()), 'after Again the focus is on ' + await focused());
      // Cancel: the card stays in its place, with a way to start again, which has the focus.
      await card('focus-3000.png').locator('button.again').focus();
      await page.keyboard.press('Enter');
      await card('focus-3000.png').locator('button.cancel').waitFor({ timeout: 2000 });
      await page.keyboard.press('Enter');
      await page.waitForSelector('.card[data-name="focus-3000.png"][data-kind=cancelled]', { timeout: 5000 });
      expect(await place('focus-3000.png') === 0, 'after Cancel the card is at ' + await place('focus-3000.png'));
      expect(/^focus-3000\.png button\.restart:Start it again$/.test(await focused()), 'after Cancel the focus is on ' + await focused());
      await page.keyboard.press('Enter');
      await page.waitForSelector('.card[data-name="focus-3000.png"][data-kind=converted]', { timeout: 60000 });
      expect(await place('focus-3000.png') === 0, 'started again, the card is at ' + await place('focus-3000.png'));
    });

    await check('picture page: Tab reaches every control', async () => {
      await page.evaluate(() => window.scrollTo(0, 0));
      const controls = await page.evaluate(() => document.querySelectorAll('a[href], button, input, select').length);
      const { reached, all } = await tabThrough(page, 2 * controls + 4);
      const missed = all.filter((name) => !reached.includes(name));
      expect(missed.length === 0, 'Tab never reaches ' + missed.join(', '));
      expect(reached.includes('button#open-button'), '"Open files…" is not reached');
    });

    await check('picture page: no errors, no requests beyond the site, and nothing against its policy', async () => {
      expect(faults.length === 0, faults.join('\n'));
      await policyHeld(page);
    });
    await context.close();
  }

  await check('picture page: after 30 conversions of a photo and Clear, the page and its workers hold no more than at the start (the stated bounds); a page at its bound says so', async () => {
    const context = await browser.newContext({ viewport: { width: 1360, height: 1000 } });
    const page = await context.newPage();
    await page.goto(address + 'view.html');
    await page.waitForFunction(() => window.pictureWorkerReady === true, null, { timeout: 15000 });
    const cdp = await context.newCDPSession(page);
    const browserCdp = await browser.newBrowserCDPSession();
    const measure = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      const { usedSize } = await cdp.send('Runtime.getHeapUsage');
      const { processInfo } = await browserCdp.send('SystemInfo.getProcessInfo');
      let rss = 0;
      for (const p of processInfo.filter((p) => p.type === 'renderer')) {
        try {
          rss += Number(/VmRSS:\s+(\d+)/.exec(readFileSync('/proc/' + p.id + '/status', 'utf8'))[1]) * 1024;
        } catch {
          // gone meanwhile
        }
      }
      const stats = await page.evaluate(() => window.pictureStats);
      return { heap: usedSize, rss, workers: page.workers().length, moduleHeap: stats.heap, retired: stats.retired };
    };
    const MB = 1024 * 1024;
    const photo = join(scratch, 'memory.png');
    writeFileSync(photo, makePhoto(200, 150));
    const jpeg = join(scratch, 'memory.jpg');
    expect(runTool('convert', [photo, '-quality', '90', jpeg]).code === 0, 'convert made no JPEG');
    const copies = Array.from({ length: 30 }, (_, i) => {
      const path = join(scratch, 'memory-' + i + '.jpg');
      copyFileSync(jpeg, path);
      return path;
    });
    const before = await measure();
    await page.setInputFiles('#open', copies);
    await page.waitForFunction(() => document.querySelectorAll('.card[data-kind=converted]').length === 30, null, { timeout: 120000 });
    const full = await measure();
    await page.click('#clear');
    await page.waitForFunction(() => window.pictureWorkerReady === true && window.pictureStats.held === 0, null, { timeout: 5000 });
    await page.waitForTimeout(500);
    const after = await measure();
    console.log('# memory: renderers ' + Math.round(before.rss / MB) + ' MB at the start, ' + Math.round(full.rss / MB) +
      ' MB with 30 cards, ' + Math.round(after.rss / MB) + ' MB after Clear; the page\'s heap ' + (before.heap / MB).toFixed(1) +
      ', ' + (full.heap / MB).toFixed(1) + ', ' + (after.heap / MB).toFixed(1) + ' MB; ' + after.retired + ' workers replaced');
    // The bounds: the page's own heap within 8 MB of the start, two workers (one at work, one
    // spare), the module's memory that of a fresh one, and the renderers within 256 MB of the start.
    expect(after.heap - before.heap < 8 * MB, 'the page\'s heap grew by ' + ((after.heap - before.heap) / MB).toFixed(1) + ' MB');
    expect(after.workers <= 2 && after.moduleHeap <= 32 * MB, 'workers: ' + after.workers + ', the module\'s memory ' + after.moduleHeap);
    expect(after.rss - before.rss < 256 * MB, 'the renderers grew by ' + Math.round((after.rss - before.rss) / MB) + ' MB');
    // A page at its bound says so, and takes the file once there is room.
    await page.evaluate(() => { window.pictureLimits.held = 4096; });
    await page.setInputFiles('#open', [jpeg]);
    await page.waitForSelector('.card[data-state=done] .message', { timeout: 10000 });
    const said = await page.textContent('.card .message');
    expect(/holds at most/.test(said) && /Clear/.test(said), 'at its bound the page says "' + said + '"');
    await context.close();
  });

  await check('picture page: a picture worker that cannot load says so within a second', async () => {
    // Its import, or the module it loads, is missing.
    for (const blocked of ['**/image-q.js', '**/pitool.wasm']) {
      const context = await browser.newContext();
      await context.route(blocked, (route) => route.abort());
      const page = await context.newPage();
      await page.goto(address + 'view.html');
      await page.waitForTimeout(300);
      const started = Date.now();
      await page.setInputFiles('#open', [join(build, 'VOSK.001')]);
      await page.waitForSelector('.card[data-state=done] .message', { timeout: 1000 });
      expect(Date.now() - started < 1000, blocked + ': the message came after ' + (Date.now() - started) + ' ms');
      const shown = await page.textContent('.card .message');
      expect(/could not be loaded/.test(shown), blocked + ': the page says "' + shown + '"');
      await context.close();
    }
  });

  // ---- On a phone ------------------------------------------------------------------------------
  await check('on a phone at 390 x 844 @ 3: the screen takes the width, the keypad\'s equal keys lie under it, a round is played by taps in and out of full screen', async () => {
    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
    const page = await context.newPage();
    await page.goto(address + 'index.html');
    await page.waitForFunction(() => window.bmicheckStats && window.bmicheckStats.waitingForInput, null, { timeout: 15000 });
    // The layout, in full screen and out of it.
    const layout = () => page.evaluate(() => {
      const box = (e) => e.getBoundingClientRect();
      const keys = [...document.querySelectorAll('#keypad button')].map(box);
      const screen = box(document.getElementById('screen'));
      return {
        screen: [screen.width, screen.bottom],
        keys: [Math.min(...keys.map((k) => k.width)), Math.max(...keys.map((k) => k.width)),
          Math.min(...keys.map((k) => k.height)), Math.max(...keys.map((k) => k.height))],
        keypadTop: Math.min(...keys.map((k) => k.top)),
        enterBottom: box(document.querySelector('#keypad [data-key=Enter]')).bottom,
        keyboardHelp: [...document.querySelectorAll('.for-keys')].some((e) => e.getClientRects().length > 0),
        full: document.fullscreenElement ? document.fullscreenElement.id : null,
      };
    });
    const round = async (where) => {
      await page.waitForFunction(() => window.bmicheckStats.waitingForInput && /tap Enter/.test(document.getElementById('status').textContent), null, { timeout: 20000 });
      const l = await layout();
      expect(l.screen[0] >= 0.9 * 390, where + ': the screen is ' + l.screen[0] + ' px wide');
      expect(l.keys[0] >= 44 && l.keys[2] >= 44 && l.keys[1] - l.keys[0] < 0.5 && l.keys[3] - l.keys[2] < 0.5,
        where + ': the keys are ' + l.keys.join(', ') + ' px (least and most width, least and most height)');
      expect(l.keypadTop >= l.screen[1] && l.keypadTop - l.screen[1] < 40 && l.enterBottom <= 844,
        where + ': the keypad from ' + l.keypadTop + ' under the screen ending at ' + l.screen[1] + ', Enter to ' + l.enterBottom);
      expect(!l.keyboardHelp, where + ': keyboard help is shown');
      for (const key of ['Enter', '1', '7', '0', 'Enter', '6', '5', 'Enter']) {
        await page.waitForFunction(() => window.bmicheckStats.waitingForInput, null, { timeout: 15000 });
        await page.tap('#keypad button[data-key="' + key + '"]');
        if (key === 'Enter') await page.waitForTimeout(50);
      }
      await page.waitForFunction(() => window.bmicheckStats.result, null, { timeout: 10000 });
      const words = await page.textContent('#result');
      expect(/22\.5/.test(words) && /標準/.test(words), where + ': the result line says "' + words + '"');
      return l;
    };
    await page.tap('#full');
    await page.waitForFunction(() => document.fullscreenElement !== null, null, { timeout: 5000 });
    const full = await round('in full screen');
    expect(full.full === 'stage', 'full screen is ' + full.full);
    // In full screen the result's words are on the stage as well.
    expect(/22\.5/.test(await page.textContent('#stage-result')) && await page.isVisible('#stage-result'), 'no result on the full screen');
    await page.screenshot({ path: join(shots, 'web-phone-full.png') });
    // The way out is on the screen itself.
    await page.tap('#leave-full');
    await page.waitForFunction(() => document.fullscreenElement === null, null, { timeout: 5000 });
    await page.evaluate(() => { window.bmicheckStats.result = null; });
    await round('out of full screen');
    await page.screenshot({ path: join(shots, 'web-phone.png') });
    // The picture page fits the phone's width and speaks of touch.
    await page.goto(address + 'view.html');
    await page.waitForFunction(() => window.pictureWorkerReady === true, null, { timeout: 15000 });
    await page.setInputFiles('#open', [join(build, 'VOSK.001')]);
    await page.waitForSelector('.card[data-state=done]');
    const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth,
      document.querySelector('canvas.picture').getBoundingClientRect().width]);
    expect(widths[0] <= widths[1], 'the page is ' + widths[0] + ' px wide on a ' + widths[1] + ' px screen');
    expect(widths[2] > widths[1] * 0.8, 'the picture is only ' + widths[2] + ' px wide');
    const said = await page.evaluate(() => document.body.innerText);
    expect(!/\bDrop\b|Ctrl\+V/.test(said), 'the phone is told to drop or paste: ' + said.slice(0, 200));
    await context.close();
  });

  await check('offline: the page says "ready offline"; a new build is announced, runs only after "Reload", and then replaces the kept files', async () => {
    // A copy of the site, changed and given its worker again as the build does.
    const copy = join(scratch, 'site-copy');
    cpSync(site, copy, { recursive: true });
    const own = await serveSite(copy);
    const context = await browser.newContext();
    const page = await context.newPage();
    try {
      await page.goto(own.address + 'view.html');
      const kept = () => page.evaluate(async () => (await caches.keys()).filter((n) => n.startsWith('bmicheck-')));
      await page.waitForFunction(() => window.siteReadyOffline === true, null, { timeout: 15000 });
      expect(await page.textContent('#site-note') === 'Ready offline.', 'the page says "' + await page.textContent('#site-note') + '"');
      const before = await kept();
      expect(before.length === 1, 'kept after the first visit: ' + before);
      const oldBuild = await page.evaluate(async () => (await import('./build.js')).BUILD);
      writeFileSync(join(copy, 'site.css'), readFileSync(join(copy, 'site.css'), 'utf8') + '/* a new build */\n');
      const web = new URL('..', import.meta.url).pathname;
      const made = runTool(process.execPath, [join(web, 'make_offline.mjs'), copy, web, join(build, 'icons')]);
      expect(made.code === 0, 'make_offline: ' + made.stderr);
      // The next visit finds the new build waiting, and keeps to its own until told.
      await page.reload();
      await page.waitForFunction(() => window.siteUpdateReady === true, null, { timeout: 15000 });
      expect(/a new version is ready - reload/i.test(await page.textContent('#site-note')) && await page.isVisible('#reload'),
        'the page says "' + await page.textContent('#site-note') + '"');
      expect(await page.evaluate(async () => (await import('./build.js')).BUILD) === oldBuild, 'the page runs the new build before "Reload"');
      await page.setInputFiles('#open', [join(build, 'VOSK.001')]);
      await page.waitForSelector('.card[data-state=done][data-kind=pi]', { timeout: 15000 });
      expect((await kept())[0] === before[0], 'the old build\'s files went while its page is open');
      await Promise.all([page.waitForNavigation({ timeout: 15000 }), page.click('#reload')]);
      await page.waitForFunction(() => window.siteReadyOffline === true, null, { timeout: 15000 });
      const after = await kept();
      expect(after.length === 1 && after[0] !== before[0], 'kept before: ' + before + '; after: ' + after);
      const css = await page.evaluate(async () => (await caches.match('site.css')).text());
      expect(css.includes('a new build'), 'the kept site.css is the old one');
      expect(await page.evaluate(async () => (await import('./build.js')).BUILD) !== oldBuild, 'the reloaded page is the old build');
    } finally {
      own.stop();
      await context.close();
    }
  });

  await check('offline: a page never works with a picture worker of another build', async () => {
    // Served straight from a copy of the site (no service worker), whose build changes under the
    // open page: its next workers are of the new build.
    const copy = join(scratch, 'site-other-build');
    cpSync(site, copy, { recursive: true });
    const own = await serveSite(copy);
    const context = await browser.newContext({ serviceWorkers: 'block' });
    const page = await context.newPage();
    try {
      await page.goto(own.address + 'view.html');
      await page.waitForFunction(() => window.pictureWorkerReady === true, null, { timeout: 15000 });
      writeFileSync(join(copy, 'build.js'), 'export const BUILD = "another";\n');
      // Each Clear takes a fresh worker: the spare of the page's build first, then new ones.
      for (let i = 0; i < 3; i++) {
        await page.click('#clear');
        await page.waitForTimeout(300);
      }
      await page.setInputFiles('#open', [join(build, 'VOSK.001')]);
      await page.waitForSelector('.card[data-state=done]', { timeout: 15000 });
      // The page goes on with a worker of its own build, and says a new version is ready.
      expect(await page.getAttribute('.card', 'data-kind') === 'pi', 'the card says "' + await page.textContent('.card') + '"');
      const builds = await page.evaluate(async () => [...window.pictureStats.builds, (await import('./build.js')).BUILD]);
      expect(builds.every((b) => b === builds[builds.length - 1]), 'the builds of the workers used: ' + builds.join(', '));
      expect(/a new version is ready - reload/i.test(await page.textContent('#site-note')), 'the page says "' + await page.textContent('#site-note') + '"');
    } finally {
      own.stop();
      await context.close();
    }
  });

  await check('offline: after one visit, a reload of either page and the link between them work without the server', async () => {
    // A server of its own, so that it can be stopped; the site's worker keeps the files.
    const own = await serveSite(site);
    const context = await browser.newContext();
    const page = await context.newPage();
    const faults = await watch(page, own.address);
    try {
      await page.goto(own.address + 'index.html');
      await page.waitForFunction(async () => {
        const registration = await navigator.serviceWorker.getRegistration();
        return registration && registration.active && registration.active.state === 'activated';
      }, null, { timeout: 15000 });
      // The visit goes on to the picture page, which the kept files serve from its start.
      await page.click('a[href="view.html"]');
      await page.waitForFunction(() => window.pictureWorkerReady === true, null, { timeout: 30000 });
      // Now and then chromium leaves the first page opened after the worker's activation
      // without it (seen in about one run in five on a loaded machine): the next load has it.
      let controlled = await page.waitForFunction(() => !!navigator.serviceWorker.controller, null, { timeout: 15000 })
        .then(() => true, () => false);
      if (!controlled) {
        console.log('# the picture page was not yet served by the kept files; reloaded once');
        await page.reload();
        controlled = await page.waitForFunction(() => !!navigator.serviceWorker.controller, null, { timeout: 15000 })
          .then(() => true, () => false);
      }
      expect(controlled, 'the picture page is not served by the kept files: ' + await page.evaluate(async () => {
        const r = await navigator.serviceWorker.getRegistration();
        return r ? 'active ' + (r.active && r.active.state) + ', waiting ' + !!r.waiting + ', installing ' + !!r.installing : 'no registration';
      }));
      own.stop();
      await page.waitForTimeout(200);
      // The server is gone: what follows comes from the kept files alone.
      await page.reload();
      await page.waitForFunction(() => window.pictureWorkerReady === true, null, { timeout: 15000 });
      await page.setInputFiles('#open', [join(build, 'VOSK.001')]);
      await page.waitForSelector('.card[data-state=done][data-kind=pi]', { timeout: 15000 });
      await page.click('a[href="index.html"]');
      await page.waitForFunction(() => window.bmicheckStats && window.bmicheckStats.running, null, { timeout: 15000 });
      await page.reload();
      await page.waitForFunction(() => window.bmicheckStats && window.bmicheckStats.running, null, { timeout: 15000 });
      await page.click('a[href="view.html"]');
      await page.waitForFunction(() => window.pictureWorkerReady === true, null, { timeout: 15000 });
      const manifest = await page.evaluate(async () => (await fetch('manifest.webmanifest')).json());
      expect(manifest.start_url === 'index.html', 'the manifest: ' + JSON.stringify(manifest));
      if (manifest.icons.length === 0) console.log('# the manifest has no icon: the native build has not made build/icons/');
      for (const icon of manifest.icons) {
        const size = await page.evaluate(async (src) => {
          const bitmap = await createImageBitmap(await (await fetch(src)).blob());
          return bitmap.width + 'x' + bitmap.height;
        }, icon.src);
        expect(size === icon.sizes, icon.src + ' is ' + size + ', not ' + icon.sizes);
      }
      const errors = faults.filter((f) => !/ERR_CONNECTION_REFUSED|Failed to load resource/.test(f));
      expect(errors.length === 0, errors.join('\n'));
    } finally {
      own.stop();
      await context.close();
    }
  });
} finally {
  await browser.close();
  stop();
  rmSync(scratch, { recursive: true, force: true });
}

console.log('browser: ' + passed + ' passed, ' + failed + ' failed');
process.exit(failed > 0 ? 1 : 0);
