// The browser edition's tests, in Debian's chromium: the program page against the headless
// runner, the picture page against pitool.
//   node browser_test.mjs SITE NATIVE_BUILD SAMPLES SHOTS
// Ends with "browser: N passed, M failed" (and M > 0: exit code 1). SHOTS: where the two pages'
// screenshots are saved.
import { copyFileSync, mkdtempSync, readFileSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import {
  serveSite, launchBrowser, runTool, installPixelHelpers, base64Of, makePhoto,
} from './browser.mjs';

const [site, build, samples, shots] = process.argv.slice(2).map((p) => resolve(p));
const bmicheck = join(build, 'bmicheck');
const pitool = join(build, 'pitool');
const scratch = mkdtempSync(join(tmpdir(), 'bmicheck-web-'));
// The headless runner loads the program's pictures from its current folder.
for (const picture of ['VOSK.001', 'VOSK.002']) copyFileSync(join(build, picture), join(scratch, picture));

let passed = 0;
let failed = 0;
async function check(name, body) {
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

// Everything a page logs as an error, and every request that leaves the site.
function watch(page, address) {
  const faults = [];
  page.on('console', (m) => { if (m.type() === 'error') faults.push('console: ' + m.text()); });
  page.on('pageerror', (e) => faults.push('page error: ' + e.message));
  page.on('request', (r) => {
    const url = r.url();
    if (!url.startsWith(address) && !url.startsWith('blob:') && !url.startsWith('data:')) faults.push('request: ' + url);
  });
  return faults;
}

const { address, stop } = await serveSite(site);
const browser = await launchBrowser();
try {
  // ---- The program page ------------------------------------------------------------------------
  {
    const context = await browser.newContext({ viewport: { width: 1360, height: 900 } });
    const page = await context.newPage();
    const faults = watch(page, address);
    await page.goto(address + 'index.html');
    await installPixelHelpers(page);
    // Once loaded, the page needs no network.
    await page.waitForFunction(() => window.bmicheckStats.running, null, { timeout: 15000 });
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
      await page.focus('#screen');
      await page.keyboard.press('Enter');
      await page.waitForTimeout(50);
      await waitForInput();
      await page.keyboard.type('20');
      await page.keyboard.press('Enter');
      await waitForInput();
      const sound = await page.evaluate(() => [window.bmicheckStats.bells, window.bmicheckStats.tones]);
      expect(sound[0] === 1 && sound[1] === 1, 'bells rung and tones sounded: ' + sound);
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
      await page.screenshot({ path: join(shots, 'web-program.png') });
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
      expect(/exit code 0\b/.test(shown), 'the page says: ' + shown);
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

    await check('program page: no errors and no requests beyond the site', async () => {
      expect(faults.length === 0, faults.join('\n'));
    });
    await context.close();
  }

  // ---- The picture page ------------------------------------------------------------------------
  {
    const context = await browser.newContext({ viewport: { width: 1360, height: 1000 }, acceptDownloads: true });
    const page = await context.newPage();
    const faults = watch(page, address);
    await page.goto(address + 'view.html');
    await installPixelHelpers(page);
    await page.waitForFunction(() => window.pictureWorkerReady === true, null, { timeout: 15000 });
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
        card('VOSK.001').locator('button', { hasText: /^Save as PNG$/ }).click(),
      ]);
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

    await check('picture page: files that are not whole Pi pictures get the message pitool gives', async () => {
      const vosk = readFileSync(join(build, 'VOSK.001'));
      const bad = {
        'notes.pi': Buffer.from('not a picture\n'),
        'header-cut.pi': vosk.subarray(0, 20),
        'body-cut.pi': vosk.subarray(0, Math.floor(vosk.length / 2)),
        'empty.pi': Buffer.alloc(0),
      };
      const paths = [];
      for (const [name, bytes] of Object.entries(bad)) {
        writeFileSync(join(scratch, name), bytes);
        paths.push(join(scratch, name));
      }
      await openFiles(paths);
      let messages = 0;
      for (const name of Object.keys(bad)) {
        let tool = runTool(pitool, ['info', name], { cwd: scratch });
        if (tool.code === 0) tool = runTool(pitool, ['decode', name, 'out.png'], { cwd: scratch });
        if (tool.code === 0) {
          expect(await card(name).getAttribute('data-kind') === 'pi', name + ': pitool decodes it, the page does not');
          continue;
        }
        messages++;
        const shown = await card(name).locator('.message').textContent();
        expect(shown === tool.stderr.trim(), name + ': the page says "' + shown + '", pitool "' + tool.stderr.trim() + '"');
        // A body cut short is also shown as a load shows it, as pitool decode --allow-short writes it.
        const short = join(scratch, name + '.short.png');
        if (runTool(pitool, ['decode', '--allow-short', name, short], { cwd: scratch }).code === 0) {
          expect(await card(name).getAttribute('data-kind') === 'cut', name + ': not shown as a load shows it');
          const differs = await canvasDiffers(name, 'picture', short);
          expect(differs === null, name + ' as a load shows it: ' + differs);
        }
      }
      expect(messages >= 3, 'only ' + messages + ' of the files are refused by pitool');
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
      // An option pitool refuses gets pitool's message.
      await page.fill('#transparent', '16');
      await openFiles([rgb]);
      const refused = runTool(pitool, ['encode', '--transparent', '16', rgb, join(scratch, 'refused.pi')]);
      const shown = await page.locator('.card[data-state=done]').last().locator('.message').textContent();
      expect(refused.code !== 0 && shown === refused.stderr.split('\n')[0], 'the page says "' + shown + '", pitool "' + refused.stderr + '"');
      for (const field of ['#comment', '#position', '#transparent']) await page.fill(field, '');
      await page.setChecked('#lines200', false);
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

    await check('picture page: no errors and no requests beyond the site', async () => {
      expect(faults.length === 0, faults.join('\n'));
    });
    await context.close();
  }

  // ---- On a phone ------------------------------------------------------------------------------
  await check('on a phone: the picture page fits the screen\'s width, the program page says it needs a keyboard', async () => {
    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
    const page = await context.newPage();
    await page.goto(address + 'view.html');
    await page.waitForFunction(() => window.pictureWorkerReady === true, null, { timeout: 15000 });
    await page.setInputFiles('#open', [join(build, 'VOSK.001')]);
    await page.waitForSelector('.card[data-state=done]');
    const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth,
      document.querySelector('canvas.picture').getBoundingClientRect().width]);
    expect(widths[0] <= widths[1], 'the page is ' + widths[0] + ' px wide on a ' + widths[1] + ' px screen');
    expect(widths[2] > widths[1] * 0.8, 'the picture is only ' + widths[2] + ' px wide');
    await page.goto(address + 'index.html');
    expect(await page.isVisible('#touch'), 'no word that a keyboard is needed');
    await context.close();
  });
} finally {
  await browser.close();
  stop();
  rmSync(scratch, { recursive: true, force: true });
}

console.log('browser: ' + passed + ' passed, ' + failed + ' failed');
process.exit(failed > 0 ? 1 : 0);
