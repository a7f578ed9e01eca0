// The picture page's worker: pitool's own commands in WebAssembly, the browser's image decoding
// and the quantizer, away from the page so that a large picture never stops it.
//
// Requests: { id, op, ... }; answers: { id, ok, ... }, and { id, progress, stage } on the way.
import createPitool from './pitool.js';
import * as iq from './image-q.js';

const ready = createPitool().then((pitool) => {
  pitool.FS.mkdir('/work');
  pitool.FS.chdir('/work');
  postMessage({ ready: true });  // from here on the page needs no network
  return pitool;
});

// The file's name as pitool is to see it: its own name (so that messages name it), without
// what a path or an argument list would take apart.
function localName(name) {
  const plain = String(name).replace(/[\/\n\r\0]/g, '_');
  return plain === '' || plain === '.' || plain === '..' ? 'picture' : plain;
}

// Runs pitool with its arguments; gives the exit code, what it wrote and its messages.
function run(pitool, args) {
  const code = pitool.ccall('web_pitool', 'number', ['string'], [args.join('\n')]);
  const size = pitool._web_output_size();
  const at = pitool._web_output();
  const output = pitool.HEAPU8.slice(at, at + size);
  const errors = pitool.UTF8ToString(pitool._web_errors()).replace(/\n$/, '');
  return { code, output, errors };
}

function removeQuietly(pitool, path) {
  try {
    pitool.FS.unlink(path);
  } catch {
    // not made
  }
}

// A Pi file: pitool info, the picture (pitool decode) and the screen of a load (--screen).
async function openPi(pitool, { name, bytes }) {
  const file = localName(name);
  pitool.FS.writeFile(file, bytes);
  try {
    const info = run(pitool, ['info', '--', file]);
    if (info.code !== 0) return { message: info.errors };
    let picture = run(pitool, ['decode', '--', file, 'picture.png']);
    let message = '';
    if (picture.code !== 0) {
      // A body that ends early is refused with pitool's message; the page then also shows it as
      // a load shows it, as pitool does when asked.
      const cut = /^complete: no/m.test(text(info.output));
      if (!cut) return { message: picture.errors, info: text(info.output) };
      message = picture.errors;
      picture = run(pitool, ['decode', '--allow-short', '--', file, 'picture.png']);
      if (picture.code !== 0) return { message, info: text(info.output) };
    }
    const screenArgs = message ? ['--screen', '--allow-short'] : ['--screen'];
    const screen = run(pitool, ['decode', ...screenArgs, '--', file, 'screen.png']);
    return {
      info: text(info.output),
      png: await compressPng(pitool.FS.readFile('picture.png')),
      screenPng: screen.code === 0 ? await compressPng(pitool.FS.readFile('screen.png')) : null,
      screenMessage: screen.code === 0 ? '' : screen.errors,
      cutMessage: message,
      notes: picture.errors,
    };
  } finally {
    for (const made of [file, 'picture.png', 'screen.png']) removeQuietly(pitool, made);
  }
}

// pitool's PNG files come from the module uncompressed (stored blocks); the browser's own
// deflate makes them as small as usual before they are shown or saved. The pixels stay as they
// are: only the image data's stream is made again.
const CRC_TABLE = new Int32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});
function crc32(bytes) {
  let c = -1;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}

async function compressPng(png) {
  if (typeof CompressionStream !== 'function') return png;
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  const before = [];
  const stored = [];
  let at = 8;
  let after = null;
  while (at + 12 <= png.length) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...png.subarray(at + 4, at + 8));
    if (type === 'IDAT') stored.push(png.subarray(at + 8, at + 8 + length));
    else if (stored.length === 0) before.push(png.subarray(at, at + 12 + length));
    else after = png.subarray(at);
    if (after) break;
    at += 12 + length;
  }
  // The stored blocks' data, one after another: each block has a 5-byte head.
  const zlib = new Uint8Array(stored.reduce((n, part) => n + part.length, 0));
  let filled = 0;
  for (const part of stored) {
    zlib.set(part, filled);
    filled += part.length;
  }
  const raw = [];
  let p = 2;
  for (;;) {
    const last = zlib[p] & 1;
    const n = zlib[p + 1] | (zlib[p + 2] << 8);
    raw.push(zlib.subarray(p + 5, p + 5 + n));
    p += 5 + n;
    if (last) break;
  }
  const deflated = new Uint8Array(await new Response(new Blob(raw).stream().pipeThrough(new CompressionStream('deflate'))).arrayBuffer());
  const idat = new Uint8Array(12 + deflated.length);
  const idatView = new DataView(idat.buffer);
  idatView.setUint32(0, deflated.length);
  idat.set([0x49, 0x44, 0x41, 0x54], 4);
  idat.set(deflated, 8);
  idatView.setUint32(8 + deflated.length, crc32(idat.subarray(4, 8 + deflated.length)));
  return new Uint8Array(await new Blob([png.subarray(0, 8), ...before, idat, after || new Uint8Array(0)]).arrayBuffer());
}

function text(bytes) {
  return new TextDecoder().decode(bytes);
}

// The picture's pixels as the browser decodes them, without colour management, so a colour in
// the file is the colour pitool is given.
async function decodeImage(bytes, type) {
  const bitmap = await createImageBitmap(new Blob([bytes], { type }), {
    colorSpaceConversion: 'none',
    premultiplyAlpha: 'none',
  });
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  const image = context.getImageData(0, 0, bitmap.width, bitmap.height);
  bitmap.close();
  return image;
}

// A palette PNG's palette and colour type, read from its chunks; null for any other file.
function pngPalette(bytes) {
  const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (bytes.length < 33 || SIGNATURE.some((b, i) => bytes[i] !== b)) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 8;
  let paletted = false;
  while (at + 8 <= bytes.length) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    const data = bytes.subarray(at + 8, Math.min(at + 8 + length, bytes.length));
    if (type === 'IHDR') paletted = data[9] === 3;
    if (type === 'PLTE') return paletted ? data : null;
    if (type === 'IDAT' || type === 'IEND') return null;
    at += 12 + length;
  }
  return null;
}

// The palette indices of a palette PNG's pixels, found again from their colours: the browser
// gives colours, and pitool keeps a small palette PNG's indices as the colour numbers. Null when
// two entries share a colour (the index would be a guess) or the palette is larger than 16.
function recoverIndices(image, palette) {
  const entries = palette.length / 3;
  if (entries > 16) return null;
  const index = new Map();
  for (let i = 0; i < entries; i++) {
    const key = (palette[i * 3] << 16) | (palette[i * 3 + 1] << 8) | palette[i * 3 + 2];
    if (index.has(key)) return null;
    index.set(key, i);
  }
  const rgba = image.data;
  const indices = new Uint8Array(image.width * image.height);
  for (let p = 0; p < indices.length; p++) {
    const found = index.get((rgba[p * 4] << 16) | (rgba[p * 4 + 1] << 8) | rgba[p * 4 + 2]);
    if (found === undefined) return null;
    indices[p] = found;
  }
  return indices;
}

// The number of colours once each channel is reduced to pitool's 4-bit levels (the nearest of
// k x 17), up to 17: whether the picture must be reduced before it can be encoded.
function levelColours(image) {
  const seen = new Set();
  const rgba = image.data;
  const level = (v) => Math.floor((v * 15 + 127) / 255);
  for (let p = 0; p < rgba.length && seen.size <= 16; p += 4) {
    seen.add((level(rgba[p]) << 8) | (level(rgba[p + 1]) << 4) | level(rgba[p + 2]));
  }
  return seen.size;
}

// Reduces the picture to 16 colours of 4-bit levels with the quantizer: a palette of 16, each
// entry moved to the nearest levels, then every pixel mapped to it (dithered or nearest).
async function reduce(image, dither, progress) {
  const opaque = new Uint8Array(image.data);
  for (let p = 3; p < opaque.length; p += 4) opaque[p] = 255;
  const points = iq.utils.PointContainer.fromUint8Array(opaque, image.width, image.height);
  const found = await iq.buildPalette([points], {
    colors: 16,
    colorDistanceFormula: 'euclidean-bt709-noalpha',
    paletteQuantization: 'wuquant',
    onProgress: (p) => progress('Choosing 16 colours', p),
  });
  const levels = new iq.utils.Palette();
  const taken = new Set();
  const snap = (v) => Math.floor((v * 15 + 127) / 255) * 17;
  for (const point of found.getPointContainer().getPointArray()) {
    const r = snap(point.r), g = snap(point.g), b = snap(point.b);
    const key = (r << 16) | (g << 8) | b;
    if (taken.has(key)) continue;
    taken.add(key);
    levels.add(iq.utils.Point.createByRGBA(r, g, b, 255));
  }
  const mapped = await iq.applyPalette(points, levels, {
    colorDistanceFormula: 'euclidean-bt709-noalpha',
    imageQuantization: dither ? 'floyd-steinberg' : 'nearest',
    onProgress: (p) => progress(dither ? 'Dithering' : 'Mapping the colours', p),
  });
  return new ImageData(new Uint8ClampedArray(mapped.toUint8Array()), image.width, image.height);
}

function handOver(pitool, image, indices, palette) {
  const count = image.width * image.height;
  const rgba = pitool._malloc(count * 4);
  pitool.HEAPU8.set(image.data, rgba);
  let indexAt = 0, paletteAt = 0;
  if (indices) {
    indexAt = pitool._malloc(count);
    pitool.HEAPU8.set(indices, indexAt);
    paletteAt = pitool._malloc(palette.length);
    pitool.HEAPU8.set(palette, paletteAt);
  }
  pitool._web_hand_over(image.width, image.height, rgba, indexAt, paletteAt, palette ? palette.length / 3 : 0);
  pitool._free(rgba);
  if (indices) {
    pitool._free(indexAt);
    pitool._free(paletteAt);
  }
}

// Any picture the browser decodes, as a Pi file: encoded by pitool as it is when it has at most
// 16 colours, else reduced to 16 first. The answer holds the .pi and, decoded back by pitool,
// the picture it holds.
async function convert(pitool, { id, name, bytes, type, dither, options }) {
  const progress = (stage, percent) => postMessage({ id, progress: percent, stage });
  progress('Reading the picture', 0);
  let image;
  try {
    image = await decodeImage(bytes, type);
  } catch {
    return { message: 'pitool: ' + localName(name) + ': the browser cannot read this picture' };
  }
  const colours = levelColours(image);
  let reduced = false;
  let indices = null;
  let palette = null;
  if (colours > 16) {
    image = await reduce(image, dither, progress);
    reduced = true;
  } else {
    palette = pngPalette(bytes);
    if (palette) indices = recoverIndices(image, palette);
    if (!indices) palette = null;
  }
  progress('Encoding', 100);
  const source = localName(name);
  const target = source.replace(/\.[^.]*$/, '') + '.pi';
  pitool.FS.writeFile(source, bytes);
  try {
    handOver(pitool, image, indices, palette);
    const encoded = run(pitool, ['encode', ...options, '--', source, target]);
    // A fault of the options is pitool's usage message; its pointer to --help is for a shell.
    if (encoded.code !== 0) return { message: encoded.errors.replace(/\nTry 'pitool --help'\.$/, '') };
    const pi = pitool.FS.readFile(target);
    const back = run(pitool, ['decode', '--', target, 'back.png']);
    if (back.code !== 0) return { message: back.errors };
    return {
      pi,
      piName: target,
      png: await compressPng(pitool.FS.readFile('back.png')),
      reduced,
      colours: reduced ? 'more than 16' : String(colours),
      notes: encoded.errors,
    };
  } finally {
    for (const made of [source, target, 'back.png']) removeQuietly(pitool, made);
  }
}

// Whole loads of a picture as the program makes them, timed: the page's benchmark.
function benchLoads(pitool, { bytes, loads }) {
  const at = pitool._malloc(bytes.length);
  pitool.HEAPU8.set(bytes, at);
  pitool._web_bench_loads(at, bytes.length, 3);  // warm-up
  const start = performance.now();
  const status = pitool._web_bench_loads(at, bytes.length, loads);
  const ms = performance.now() - start;
  pitool._free(at);
  return { status, msPerLoad: ms / loads };
}

const OPERATIONS = { openPi, convert, benchLoads };

// One request at a time, in order: the module's files are shared.
let queue = Promise.resolve();
onmessage = ({ data }) => {
  queue = queue.then(async () => {
    try {
      const pitool = await ready;
      const answer = await OPERATIONS[data.op](pitool, data);
      const transfer = ['png', 'screenPng', 'pi']
        .map((k) => answer[k] && answer[k].buffer)
        .filter(Boolean);
      postMessage({ id: data.id, ok: true, ...answer }, transfer);
    } catch (e) {
      postMessage({ id: data.id, ok: false, message: 'The page failed: ' + (e && e.message ? e.message : e) });
    }
  });
};
