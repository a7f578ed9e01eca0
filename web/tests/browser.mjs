// What the browser tests and the browser benchmark share: the site served on 127.0.0.1, Debian's
// chromium driven headless, the native tools run for the figures to compare against, and PNG
// pictures decoded and made in the page.
import { spawn, spawnSync } from 'node:child_process';
import { accessSync, constants, readFileSync } from 'node:fs';
import { delimiter, join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { chromium } from 'playwright-core';

// Serves the site on a free port of 127.0.0.1; gives its address and a way to stop it.
export async function serveSite(site) {
  const server = spawn(process.execPath, [new URL('../serve.mjs', import.meta.url).pathname, site, '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const address = await new Promise((resolve, reject) => {
    let seen = '';
    server.stdout.on('data', (chunk) => {
      seen += chunk;
      const found = /on (http:\/\/127\.0\.0\.1:\d+\/)/.exec(seen);
      if (found) resolve(found[1]);
    });
    server.on('exit', (code) => reject(new Error('the site server ended (' + code + ')')));
  });
  return { address, stop: () => server.kill() };
}

// chromium as found on PATH.
export function findChromium() {
  for (const folder of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const path = join(folder, name);
      try {
        accessSync(path, constants.X_OK);
        return path;
      } catch {
        // not here
      }
    }
  }
  throw new Error('no chromium on PATH (scripts/setup installs it)');
}

// Headless chromium that reaches nothing beyond the site.
export function launchBrowser() {
  return chromium.launch({
    executablePath: findChromium(),
    args: [
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run',
    ],
  });
}

// Runs a native tool; gives its exit code, output and messages.
export function runTool(path, args, options = {}) {
  const run = spawnSync(path, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  if (run.error) throw run.error;
  return { code: run.status, stdout: run.stdout, stderr: String(run.stderr) };
}

// In the page: functions to read pictures' pixels. Installed once per page.
export async function installPixelHelpers(page) {
  await page.evaluate(() => {
    const decode = async (base64) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }), {
        colorSpaceConversion: 'none', premultiplyAlpha: 'none',
      });
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext('2d');
      context.drawImage(bitmap, 0, 0);
      return context.getImageData(0, 0, bitmap.width, bitmap.height);
    };
    const pixelsOf = (canvas) => canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    // How the canvas differs from the PNG: null when they hold the same pixels, else what differs.
    window.testDiffer = async (canvas, base64) => {
      const want = await decode(base64);
      const have = pixelsOf(canvas);
      if (have.width !== want.width || have.height !== want.height) {
        return 'size ' + have.width + 'x' + have.height + ', expected ' + want.width + 'x' + want.height;
      }
      let differ = 0;
      let first = -1;
      for (let i = 0; i < want.data.length; i += 4) {
        if (want.data[i] !== have.data[i] || want.data[i + 1] !== have.data[i + 1] || want.data[i + 2] !== have.data[i + 2]) {
          if (first < 0) first = i / 4;
          differ++;
        }
      }
      if (differ === 0) return null;
      return differ + ' pixels differ, the first at ' + (first % want.width) + ',' + Math.floor(first / want.width);
    };
    // Whether two PNGs hold the same pixels: null, else what differs.
    window.testDifferPng = async (a, b) => {
      const first = await decode(a);
      const canvas = new OffscreenCanvas(first.width, first.height);
      canvas.getContext('2d').putImageData(first, 0, 0);
      return window.testDiffer(canvas, b);
    };
    window.testColours = (canvas) => {
      const seen = new Set();
      const data = pixelsOf(canvas).data;
      for (let i = 0; i < data.length; i += 4) seen.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
      return seen.size;
    };
  });
}

export function base64Of(path) {
  return readFileSync(path).toString('base64');
}

// A PNG made here, for the tests' own pictures: rows holds each row's samples as bytes already
// packed at the depth (16-bit samples high byte first), without the filter byte; palette: RGB
// triples; alpha: the tRNS chunk's bytes.
export function makeRawPng({ width, height, depth = 8, colourType = 2, rows, palette = null, alpha = null }) {
  const crcTable = new Int32Array(256).map((_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c;
  });
  const crc = (bytes) => {
    let c = -1;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ -1) >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'latin1');
    Buffer.from(data).copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = depth;
  header[9] = colourType;
  const raw = Buffer.concat(rows.map((row) => Buffer.concat([Buffer.from([0]), Buffer.from(row)])));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    ...(palette ? [chunk('PLTE', Buffer.from(palette))] : []),
    ...(alpha ? [chunk('tRNS', Buffer.from(alpha))] : []),
    chunk('IDAT', deflateSync(raw, { level: 1 })), chunk('IEND', Buffer.alloc(0)),
  ]);
}

// An RGB PNG of the pixels (3 bytes a pixel).
export function makePng(width, height, rgb) {
  const rows = [];
  for (let y = 0; y < height; y++) rows.push(Buffer.from(rgb.buffer, rgb.byteOffset + y * width * 3, width * 3));
  return makeRawPng({ width, height, rows });
}

// A photo-like truecolour picture: smooth colour fields with fine grain, thousands of colours.
export function makePhoto(width, height) {
  const rgb = new Uint8Array(width * height * 3);
  let seed = 12345;
  const grain = () => {
    seed = (seed * 1103515245 + 12345) >>> 0;
    return ((seed >>> 16) & 15) - 8;
  };
  const clamp = (v) => Math.max(0, Math.min(255, Math.round(v)));
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const u = x / width, v = y / height;
      const at = (y * width + x) * 3;
      rgb[at] = clamp(255 * u * (1 - v) + 60 * Math.sin(v * 9) + grain());
      rgb[at + 1] = clamp(200 * v + 40 * Math.cos(u * 7) + grain());
      rgb[at + 2] = clamp(255 * (1 - u) * v + 90 * Math.sin((u + v) * 5) + grain());
    }
  }
  return makePng(width, height, rgb);
}
