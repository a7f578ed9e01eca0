// The browser edition's figures (a benchmark, not a test): a whole load of each sample in the
// browser against the native pi_load of the same file, as a ratio of medians from interleaved
// rounds of the same run; what the program page costs while the program waits for a key; and
// the site's size.
//   node bench.mjs SITE NATIVE_BUILD SAMPLES
// The loads run in the benchmark's own module, which the web build writes beside the site
// (SITE/../bench/), never into it; the page that runs them is served here, from the site's address.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { serveSite, launchBrowser, runTool } from './browser.mjs';

const [site, build, samples] = process.argv.slice(2).map((p) => resolve(p));
const benchModule = join(dirname(site), 'bench');
const NAMES = ['cartoon', 'fsgrad', 'plasma'];
const ROUNDS = 7;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// One native round: each sample's pi_load, in ms.
function nativeMs() {
  const run = runTool(join(build, 'bench', 'piload_bench'), [
    '--benchmark_filter=BM_pi_load/', '--benchmark_format=json', '--benchmark_min_time=0.2',
  ], { cwd: build, maxBuffer: 1 << 24 });
  if (run.code !== 0) throw new Error('piload_bench: ' + run.stderr);
  const report = JSON.parse(run.stdout);
  const ms = {};
  for (const b of report.benchmarks) {
    const found = /^BM_pi_load\/(\w+)$/.exec(b.name);
    if (found) ms[found[1]] = b.real_time / (b.time_unit === 'ns' ? 1e6 : b.time_unit === 'us' ? 1e3 : 1);
  }
  return ms;
}

function siteBytes(folder) {
  let total = 0;
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    total += statSync(path).isDirectory() ? siteBytes(path) : statSync(path).size;
  }
  return total;
}

// A page at the site's address holding the benchmark's module, with window.timeLoads(bytes,
// loads): the file's whole loads timed, in ms a load, and the last load's status. Its files are
// handed over by the browser from the bench folder; the site's service worker is kept out, so it
// cannot answer for them.
async function loadsPage(browser, address) {
  const context = await browser.newContext({ serviceWorkers: 'block' });
  const TYPES = { '.js': 'text/javascript', '.wasm': 'application/wasm', '/': 'text/html' };
  await context.route(address + 'bench/**', (route) => {
    const name = new URL(route.request().url()).pathname.slice('/bench/'.length);
    if (name === '') return route.fulfill({ contentType: TYPES['/'], body: '<!doctype html><title>loads</title>' });
    if (!/^[\w.]+$/.test(name)) return route.fulfill({ status: 404 });
    return route.fulfill({ contentType: TYPES[name.slice(name.lastIndexOf('.'))], body: readFileSync(join(benchModule, name)) });
  });
  const page = await context.newPage();
  await page.goto(address + 'bench/');
  await page.evaluate(async () => {
    const { default: create } = await import('./bench_loads.js');
    const module = await create();
    window.timeLoads = (bytes, loads) => {
      const at = module._malloc(bytes.length);
      module.HEAPU8.set(bytes, at);
      module._web_bench_loads(at, bytes.length, 3);  // warm-up
      const start = performance.now();
      const status = module._web_bench_loads(at, bytes.length, loads);
      const ms = performance.now() - start;
      module._free(at);
      return { status, msPerLoad: ms / loads };
    };
  });
  return page;
}

const { address, stop } = await serveSite(site);
const browser = await launchBrowser();
try {
  // ---- Loads ---------------------------------------------------------------------------------
  const present = NAMES.filter((n) => {
    try {
      statSync(join(samples, n + '.pi'));
      return true;
    } catch {
      return false;
    }
  });
  if (present.length < NAMES.length) console.log('# samples missing in ' + samples + ': only ' + (present.join(', ') || 'none'));
  const page = await loadsPage(browser, address);
  // Native and browser rounds interleaved, so that both meet the same load of a shared machine.
  const nativeRounds = Object.fromEntries(present.map((n) => [n, []]));
  const browserRounds = Object.fromEntries(present.map((n) => [n, []]));
  const files = Object.fromEntries(present.map((n) => [n, [...readFileSync(join(samples, n + '.pi'))]]));
  for (let r = 0; r < ROUNDS; r++) {
    const native = nativeMs();
    for (const name of present) {
      nativeRounds[name].push(native[name]);
      const answer = await page.evaluate(([b, loads]) => window.timeLoads(new Uint8Array(b), loads), [files[name], 200]);
      if (answer.status !== 0) throw new Error(name + ': the load failed: ' + JSON.stringify(answer));
      browserRounds[name].push(answer.msPerLoad);
    }
  }
  const native = Object.fromEntries(present.map((n) => [n, median(nativeRounds[n])]));
  const browserMs = Object.fromEntries(present.map((n) => [n, median(browserRounds[n])]));
  console.log('| picture | native pi_load | browser pi_load | browser / native |');
  console.log('|---|---:|---:|---:|');
  for (const name of present) {
    console.log('| ' + name + ' | ' + native[name].toFixed(3) + ' ms | ' + browserMs[name].toFixed(3) + ' ms | ' +
      (browserMs[name] / native[name]).toFixed(2) + ' |');
  }

  // ---- The program page while the program waits for a key -------------------------------------
  const program = await browser.newPage();
  const session = await program.context().newCDPSession(program);
  await session.send('Performance.enable');
  await program.goto(address + 'index.html');
  await program.waitForFunction(() => window.bmicheckStats.waitingForInput, null, { timeout: 20000 });
  await program.waitForTimeout(500);
  const metric = async () => {
    const { metrics } = await session.send('Performance.getMetrics');
    const get = (n) => metrics.find((m) => m.name === n).value;
    const stats = await program.evaluate(() => ({ ...window.bmicheckStats }));
    return { task: get('TaskDuration'), script: get('ScriptDuration'), time: get('Timestamp'), ...stats };
  };
  // Idle on the title, then in the height field (after Enter), each for ten seconds.
  const idle = async (where) => {
    await program.waitForFunction(() => window.bmicheckStats.waitingForInput, null, { timeout: 20000 });
    await program.waitForTimeout(500);
    const before = await metric();
    await program.waitForTimeout(10000);
    const after = await metric();
    const seconds = after.time - before.time;
    console.log('idle ' + where + ', waiting for a key, over ' + seconds.toFixed(1) + ' s: ' +
      ((after.task - before.task) / seconds * 1000).toFixed(2) + ' ms of main-thread work a second (' +
      ((after.script - before.script) / seconds * 1000).toFixed(2) + ' ms of it script), ' +
      ((after.wakes - before.wakes) / seconds).toFixed(2) + ' wake-ups and ' +
      ((after.presents - before.presents) / seconds).toFixed(2) + ' frames drawn a second');
  };
  console.log('');
  await idle('on the title');
  await program.focus('#screen');
  await program.keyboard.press('Enter');
  await program.waitForTimeout(100);
  await idle('in the height field');
  console.log('site: ' + siteBytes(site) + ' bytes in ' + readdirSync(site).length + ' files');
} finally {
  await browser.close();
  stop();
}
