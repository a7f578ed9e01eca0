// The picture page's worker: pitool's own commands in WebAssembly, the PNG decoder, the
// resampler and the quantizer, away from the page so that a large picture never stops it.
//
// Requests: { id, op, ... }; answers: { id, ok, ... }, and { id, progress, stage } on the way.
// Once the module has loaded: { ready, maxWidth, maxHeight }; if it cannot: { failed }. A
// refusal's message is the page's own words, or pitool's fault as the module gives it apart:
// { option, status, text }, the option a usage fault is about by its name in pitool's option
// table, the core's status name and the rest, without the program's or the file's name.
import './immediate.js';
import createPitool from './pitool.js';
import * as iq from './image-q.js';
import { decodePng, Pica, unzlibSync } from './vendor.js';
import { BUILD } from './build.js';
import { localName } from './pictures.js';

// pitool's own facts of pictures, from the module once it has loaded: each 8-bit channel value's
// nearest 4-bit level and that level as 8 bits, and the aspect of a picture drawn for the
// 200-line display, as --aspect takes it.
let nearestLevel = null;
let levelAs8 = null;
let lines200Aspect = null;

const ready = createPitool().then((pitool) => {
  for (const folder of ['/in', '/out']) pitool.FS.mkdir(folder);
  pitool.FS.chdir('/in');
  const levels = pitool.HEAPU8.slice(pitool._web_levels(), pitool._web_levels() + 512);
  nearestLevel = levels.subarray(0, 256);
  levelAs8 = levels.subarray(256);
  const aspect = pitool._web_aspect_200_lines();
  lines200Aspect = (aspect >> 8) + ',' + (aspect & 255);
  // From here on the page needs no network.
  // Its build goes with it: the page takes no worker of another build than its own.
  postMessage({
    ready: true, build: BUILD, maxWidth: pitool._web_max_width(), maxHeight: pitool._web_max_height(), lines200Aspect,
  });
  return pitool;
});
ready.catch((e) => postMessage({ failed: String(e && e.message ? e.message : e) }));

// The visitor's file lies in /in under its own name (localName), so that pitool's messages name
// it; what pitool writes goes to /out, so that no output can take an input's name.

// The Shift-JIS form of each character the browser's Shift-JIS decoder knows, made once by
// decoding every one- and two-byte code (the first code of a character kept). The page's pitool
// has no Shift-JIS encoder of its own.
let shiftJisForms = null;
function shiftJisFormsOf() {
  if (shiftJisForms) return shiftJisForms;
  shiftJisForms = new Map();
  const decoder = new TextDecoder('shift_jis', { fatal: true });
  const keep = (bytes) => {
    try {
      const text = decoder.decode(Uint8Array.from(bytes));
      if ([...text].length === 1 && !shiftJisForms.has(text)) shiftJisForms.set(text, bytes);
    } catch {
      // no character has this code
    }
  };
  for (let b = 0; b < 0x80; b++) keep([b]);
  for (let b = 0xa1; b <= 0xdf; b++) keep([b]);
  for (let lead = 0x81; lead <= 0xfc; lead++) {
    if (lead > 0x9f && lead < 0xe0) continue;
    for (let trail = 0x40; trail <= 0xfc; trail++) if (trail !== 0x7f) keep([lead, trail]);
  }
  return shiftJisForms;
}

// A comment typed as text is written in Shift-JIS when every character has a Shift-JIS form, else
// in UTF-8, as pitool writes its --comment in a UTF-8 locale: the bytes of the text to give pitool.
function commentBytes(text) {
  const forms = shiftJisFormsOf();
  const bytes = [];
  for (const character of text) {
    const form = forms.get(character);
    if (!form) return new TextEncoder().encode(text);
    bytes.push(...form);
  }
  return Uint8Array.from(bytes);
}

// Runs pitool with its arguments; gives the exit code, what it wrote and its messages. The
// arguments go as NUL-ended bytes, UTF-8 but a comment's, which goes in the form it is written in.
function run(pitool, args) {
  const parts = args.map((a, i) =>
    i > 0 && args[i - 1] === '--comment' ? commentBytes(a) : new TextEncoder().encode(a));
  const encoded = new Uint8Array(parts.reduce((n, part) => n + part.length + 1, 0));
  parts.reduce((at, part) => {
    encoded.set(part, at);
    return at + part.length + 1;
  }, 0);
  const at = pitool._malloc(encoded.length + 1);
  pitool.HEAPU8.set(encoded, at);
  const code = pitool._web_pitool(at, encoded.length);
  pitool._free(at);
  const size = pitool._web_output_size();
  const out = pitool._web_output();
  const output = pitool.HEAPU8.slice(out, out + size);
  const errors = pitool.UTF8ToString(pitool._web_errors()).replace(/\n$/, '');
  const fault = code === 0 ? null : {
    option: pitool.UTF8ToString(pitool._web_fault_option()),
    status: pitool.UTF8ToString(pitool._web_fault_status()),
    text: pitool.UTF8ToString(pitool._web_fault_text()),
  };
  return { code, output, errors, fault };
}

function removeQuietly(pitool, path) {
  try {
    pitool.FS.unlink(path);
  } catch {
    // not made
  }
}

// A Pi file: pitool info (its fields as --json gives them, and its lines to show as they are),
// the picture (pitool decode) and the screen of a load (--screen). A body that ends early is
// shown as a load shows it (pitool's --allow-short), with the page's word of how much of it the
// file holds.
async function openPi(pitool, { name, bytes }) {
  const file = localName(name);
  pitool.FS.writeFile(file, bytes);
  try {
    const fields = run(pitool, ['info', '--json', '--', file]);
    if (fields.code !== 0) return { message: fields.fault };
    const header = JSON.parse(text(fields.output));
    const info = run(pitool, ['info', '--', file]);
    // How many of the picture's lines the body holds, as pitool info counts them.
    const complete = header.status === 'complete';
    const allowShort = complete ? [] : ['--allow-short'];
    const picture = run(pitool, ['decode', ...allowShort, '--', file, '/out/picture.png']);
    if (picture.code !== 0) return { message: picture.fault, info: text(info.output), header };
    const screen = run(pitool, ['decode', '--screen', ...allowShort, '--', file, '/out/screen.png']);
    const png = await compressPng(pitool.FS.readFile('/out/picture.png'));
    const transparent = header.transparent_colour ?? null;
    return {
      info: text(info.output),
      header,
      png,
      // As shown: the transparent colour clear, so that the checkerboard shows through it.
      shownPng: transparent !== null ? withClearEntry(png, transparent) : null,
      screenPng: screen.code === 0 ? await compressPng(pitool.FS.readFile('/out/screen.png')) : null,
      screenMessage: screen.code === 0 ? '' : screen.errors,
      cut: complete ? null : { fromFile: header.lines.from_file, height: header.lines.height },
      notes: complete ? picture.errors : '',
    };
  } finally {
    for (const made of [file, '/out/picture.png', '/out/screen.png']) removeQuietly(pitool, made);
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

// A palette PNG with one entry made clear: a transparency chunk after its palette.
function withClearEntry(png, entry) {
  const chunks = pngChunks(png);
  const alpha = new Uint8Array(entry + 1).fill(255);
  alpha[entry] = 0;
  const chunk = new Uint8Array(12 + alpha.length);
  const view = new DataView(chunk.buffer);
  view.setUint32(0, alpha.length);
  chunk.set([0x74, 0x52, 0x4e, 0x53], 4);  // tRNS
  chunk.set(alpha, 8);
  view.setUint32(8 + alpha.length, crc32(chunk.subarray(4, 8 + alpha.length)));
  const parts = [png.subarray(0, 8)];
  for (const [type, data] of chunks) {
    const whole = png.subarray(data.byteOffset - png.byteOffset - 8, data.byteOffset - png.byteOffset + data.length + 4);
    parts.push(whole);
    if (type === 'PLTE') parts.push(chunk);
  }
  return concat(parts);
}

function concat(parts) {
  const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    all.set(part, at);
    at += part.length;
  }
  return all;
}

function text(bytes) {
  return new TextDecoder().decode(bytes);
}

// ---- Reading pictures ----------------------------------------------------------------------------
// A picture as pitool's encoder takes it: width, height, RGBA pixels (not premultiplied), and
// for a palette PNG its indices (one a pixel) and palette (RGB triples).

// A PNG, as pitool's own reading gives it: 16-bit channels cut to their high byte, grey levels
// of fewer bits stretched to 8, grey as RGB, a palette PNG's indices and palette as they are.
function readPng(bytes) {
  const png = interlacedBelow8(bytes) ? readAdam7(bytes) : decodePng(bytes);
  const { width, height, depth, channels } = png;
  const count = width * height;
  const rgba = new Uint8ClampedArray(count * 4);
  // The samples of row y, one number each, whatever the depth.
  const rowSamples = width * channels;
  const rowBytes = Math.ceil((rowSamples * depth) / 8);
  const sample = (y, i) => {
    if (depth === 16) return png.data[y * rowSamples + i] >> 8;
    if (depth === 8) return png.data[y * rowSamples + i];
    const bit = i * depth;
    const byte = png.data[y * rowBytes + (bit >> 3)];
    return (byte >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
  };
  if (png.palette) {
    const entries = png.palette.length;
    const indices = new Uint8Array(count);
    const palette = new Uint8Array(entries * 3);
    png.palette.forEach((c, i) => palette.set(c.slice(0, 3), i * 3));
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const index = sample(y, x);
        if (index >= entries) throw new Error('pixel index beyond the palette');
        const p = y * width + x;
        indices[p] = index;
        const c = png.palette[index];
        rgba.set([c[0], c[1], c[2], c.length > 3 ? c[3] : 255], p * 4);
      }
    }
    return { width, height, rgba, indices, palette };
  }
  const stretch = depth < 8 ? 255 / ((1 << depth) - 1) : 1;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const p = (y * width + x) * 4;
      const s = (c) => sample(y, x * channels + c) * stretch;
      if (channels <= 2) {
        const grey = s(0);
        rgba[p] = rgba[p + 1] = rgba[p + 2] = grey;
        rgba[p + 3] = channels === 2 ? s(1) : 255;
      } else {
        rgba[p] = s(0);
        rgba[p + 1] = s(1);
        rgba[p + 2] = s(2);
        rgba[p + 3] = channels === 4 ? s(3) : 255;
      }
    }
  }
  return { width, height, rgba, indices: null, palette: null };
}

// The chunks of a PNG file: [type, data] in order.
function pngChunks(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const chunks = [];
  for (let at = 8; at + 12 <= bytes.length;) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    chunks.push([type, bytes.subarray(at + 8, at + 8 + length)]);
    if (type === 'IEND') break;
    at += 12 + length;
  }
  return chunks;
}

// An interlaced PNG of fewer than 8 bits a sample, which the decoder above cannot read.
function interlacedBelow8(bytes) {
  return bytes.length >= 29 && bytes[24] < 8 && bytes[28] === 1;
}

// Such a PNG, read here: its seven passes unfiltered and put together into the rows the
// decoder gives for a plain PNG (samples packed at the file's depth, each row whole bytes).
function readAdam7(bytes) {
  const chunks = pngChunks(bytes);
  const header = new DataView(chunks[0][1].buffer, chunks[0][1].byteOffset, 13);
  const width = header.getUint32(0), height = header.getUint32(4);
  const depth = chunks[0][1][8], colourType = chunks[0][1][9];
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[colourType];
  if (!channels || colourType === 2 || colourType >= 4) throw new Error('bad colour type for ' + depth + ' bits');
  const idat = chunks.filter(([type]) => type === 'IDAT').map(([, data]) => data);
  const joined = new Uint8Array(idat.reduce((n, d) => n + d.length, 0));
  idat.reduce((at, d) => (joined.set(d, at), at + d.length), 0);
  const raw = unzlibSync(joined);
  const rowBytes = Math.ceil((width * depth) / 8);
  const data = new Uint8Array(rowBytes * height);
  const PASSES = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]];
  let at = 0;
  for (const [x0, y0, dx, dy] of PASSES) {
    const w = Math.ceil((width - x0) / dx), h = Math.ceil((height - y0) / dy);
    if (w <= 0 || h <= 0) continue;
    const stride = Math.ceil((w * depth) / 8);
    let previous = new Uint8Array(stride);
    for (let y = 0; y < h; y++) {
      if (at + 1 + stride > raw.length) throw new Error('the image data ends early');
      const filter = raw[at];
      const row = raw.slice(at + 1, at + 1 + stride);
      at += 1 + stride;
      // Filters take the byte before (a sample is under one byte here, so one byte back).
      for (let i = 0; i < stride; i++) {
        const a = i > 0 ? row[i - 1] : 0, b = previous[i], c = i > 0 ? previous[i - 1] : 0;
        if (filter === 1) row[i] += a;
        else if (filter === 2) row[i] += b;
        else if (filter === 3) row[i] += (a + b) >> 1;
        else if (filter === 4) {
          const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
          row[i] += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        } else if (filter !== 0) throw new Error('unknown filter ' + filter);
      }
      previous = row;
      for (let x = 0; x < w; x++) {
        const bit = x * depth;
        const sample = (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
        const to = (x0 + x * dx) * depth;
        data[(y0 + y * dy) * rowBytes + (to >> 3)] |= sample << (8 - depth - (to & 7));
      }
    }
  }
  const plte = chunks.find(([type]) => type === 'PLTE');
  const trns = chunks.find(([type]) => type === 'tRNS');
  let palette;
  if (colourType === 3) {
    if (!plte) throw new Error('no palette');
    palette = [];
    for (let i = 0; i + 2 < plte[1].length; i += 3) {
      const entry = [plte[1][i], plte[1][i + 1], plte[1][i + 2]];
      if (trns) entry.push(i / 3 < trns[1].length ? trns[1][i / 3] : 255);
      palette.push(entry);
    }
  }
  return { width, height, depth, channels, data, palette };
}

// Any other picture, as the browser decodes it: without colour management and without
// premultiplied alpha, so each pixel's colour is the file's.
async function readByBrowser(bytes, type) {
  const frames = await frameCount(bytes, type);
  const bitmap = await createImageBitmap(new Blob([bytes], { type }), {
    colorSpaceConversion: 'none',
    premultiplyAlpha: 'none',
  });
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  const image = context.getImageData(0, 0, bitmap.width, bitmap.height);
  bitmap.close();
  return { width: image.width, height: image.height, rgba: image.data, indices: null, palette: null, frames };
}

// How many frames an animated picture has (the browser's decoder counts them where it can; 1
// where it cannot): only the first is made into the Pi file.
async function frameCount(bytes, type) {
  if (typeof ImageDecoder !== 'function' || !type || !(await ImageDecoder.isTypeSupported(type).catch(() => false))) return 1;
  const decoder = new ImageDecoder({ data: bytes, type });
  try {
    await decoder.tracks.ready;
    const track = decoder.tracks.selectedTrack;
    if (track && track.animated) await decoder.completed.catch(() => {});
    return track ? Math.max(1, track.frameCount) : 1;
  } catch {
    return 1;
  } finally {
    decoder.close();
  }
}

// An animated PNG's frame count, from its animation control chunk; 1 for a plain PNG.
function pngFrames(bytes) {
  const control = pngChunks(bytes).find(([type]) => type === 'acTL');
  return control && control[1].length >= 4
    ? Math.max(1, new DataView(control[1].buffer, control[1].byteOffset, 4).getUint32(0)) : 1;
}

// Whether any pixel is less than opaque.
function hasAlpha(rgba) {
  for (let p = 3; p < rgba.length; p += 4) if (rgba[p] !== 255) return true;
  return false;
}

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

// Resampled to width x height by the resampler's Lanczos filter (its plain JavaScript path,
// the same in every browser). Transparency is not kept in a Pi file, so it is left out here too.
const pica = new Pica({ features: ['js'] });
async function fitPicture(picture, width, height) {
  const opaque = new Uint8Array(picture.rgba);
  for (let p = 3; p < opaque.length; p += 4) opaque[p] = 255;
  const rgba = await pica.resizeBuffer({
    src: opaque, width: picture.width, height: picture.height, toWidth: width, toHeight: height,
    filter: 'lanczos3',
  });
  return { width, height, rgba: new Uint8ClampedArray(rgba.buffer), indices: null, palette: null };
}

// The number of colours once each channel is reduced to pitool's 4-bit levels, up to 17:
// whether the picture must be reduced before it can be encoded.
function levelColours(picture) {
  const seen = new Set();
  const rgba = picture.rgba;
  for (let p = 0; p < rgba.length && seen.size <= 16; p += 4) {
    seen.add((nearestLevel[rgba[p]] << 8) | (nearestLevel[rgba[p + 1]] << 4) | nearestLevel[rgba[p + 2]]);
  }
  return seen.size;
}

// Reduces the picture to 16 colours of 4-bit levels with the quantizer: a palette of 16, each
// entry moved to the nearest levels, then every pixel mapped to it (dithered or nearest).
async function reduce(picture, dither, progress) {
  const opaque = new Uint8Array(picture.rgba);
  for (let p = 3; p < opaque.length; p += 4) opaque[p] = 255;
  const points = iq.utils.PointContainer.fromUint8Array(opaque, picture.width, picture.height);
  const found = await iq.buildPalette([points], {
    colors: 16,
    colorDistanceFormula: 'euclidean-bt709-noalpha',
    paletteQuantization: 'wuquant',
    onProgress: (p) => progress('Choosing 16 colours', p),
  });
  const levels = new iq.utils.Palette();
  const taken = new Set();
  for (const point of found.getPointContainer().getPointArray()) {
    const r = levelAs8[point.r], g = levelAs8[point.g], b = levelAs8[point.b];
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
  return { width: picture.width, height: picture.height, rgba: mapped.toUint8Array(), indices: null, palette: null };
}

function handOver(pitool, picture) {
  const { width, height, rgba, indices, palette } = picture;
  const count = width * height;
  const rgbaAt = pitool._malloc(count * 4);
  pitool.HEAPU8.set(rgba, rgbaAt);
  let indexAt = 0, paletteAt = 0;
  if (indices) {
    indexAt = pitool._malloc(count);
    pitool.HEAPU8.set(indices, indexAt);
    paletteAt = pitool._malloc(palette.length);
    pitool.HEAPU8.set(palette, paletteAt);
  }
  pitool._web_hand_over(width, height, rgbaAt, indexAt, paletteAt, indices ? palette.length / 3 : 0);
  pitool._free(rgbaAt);
  if (indices) {
    pitool._free(indexAt);
    pitool._free(paletteAt);
  }
}

// The .pi file's name: the picture's name without its picture extension.
function piName(name) {
  return String(name).replace(/\.(png|apng|jpe?g|jfif|gif|bmp|webp|avif|ico|svg)$/i, '') + '.pi';
}

// Any picture, as a Pi file: fitted first when asked (fit: the size), encoded by pitool as it
// is when it has at most 16 colours, else reduced to 16 first. The answer holds the .pi and,
// decoded back by pitool, the picture it holds.
async function convert(pitool, { id, name, bytes, type, dither, options, fit }) {
  // Said to the page at each stage and at each whole percent of it, not at every step.
  let said = null;
  const progress = (stage, percent) => {
    const now = stage + ' ' + Math.floor(percent);
    if (now === said) return;
    said = now;
    postMessage({ id, progress: percent, stage });
  };
  progress('Reading the picture', 0);
  let picture;
  const isPng = PNG_SIGNATURE.every((b, i) => bytes[i] === b);
  if (/^image\/svg/.test(type) || /\.svgz?$/i.test(name)) {
    return { message: 'An SVG drawing is not a picture of pixels: save it as PNG first, at the size you want.' };
  }
  try {
    picture = isPng ? { ...readPng(bytes), frames: pngFrames(bytes) } : await readByBrowser(bytes, type);
  } catch (e) {
    if (!isPng) return { message: 'This picture cannot be read: it is damaged, or of a kind this browser does not read.' };
    // pitool's own reading says what is wrong with the file.
    picture = null;
  }
  if (!picture) {
    const source = localName(name);
    pitool.FS.writeFile(source, bytes);
    try {
      const refused = run(pitool, ['encode', '--', source, '/out/refused.pi']);
      return { message: refused.fault || 'This PNG cannot be read.' };
    } finally {
      for (const made of [source, '/out/refused.pi']) removeQuietly(pitool, made);
    }
  }
  const original = { width: picture.width, height: picture.height };
  // What the page changes of the picture's pixels, said on its card.
  const changes = [];
  if (picture.frames > 1) changes.push('frame');
  if (hasAlpha(picture.rgba)) changes.push('alpha');
  // A drawing of at most 16 colours is fitted only when it must be (whenPhoto: only a photo).
  const fitted = fit && !(fit.whenPhoto && levelColours(picture) <= 16);
  if (fitted) {
    progress('Fitting to ' + fit.width + ' × ' + fit.height, 0);
    picture = await fitPicture(picture, fit.width, fit.height);
    // Drawn for the 200-line display: its lines are shown twice as tall.
    if (fit.lines200 && !options.includes('--aspect')) options = [...options, '--aspect', lines200Aspect];
  }
  if (fitted) changes.push('fitted');
  const colours = levelColours(picture);
  const reduced = colours > 16;
  if (reduced) changes.push('reduced');
  const frames = picture.frames || 1;
  if (reduced) picture = await reduce(picture, dither, progress);
  progress('Encoding', 100);
  const source = localName(name);
  const target = '/out/' + piName(name).replace(/[/\0]/g, '_');
  pitool.FS.writeFile(source, bytes);
  try {
    handOver(pitool, picture);
    const encoded = run(pitool, ['encode', ...options, '--', source, target]);
    if (encoded.code !== 0) return { message: encoded.fault };
    const pi = pitool.FS.readFile(target);
    const back = run(pitool, ['decode', '--', target, '/out/back.png']);
    if (back.code !== 0) return { message: back.fault };
    const png = await compressPng(pitool.FS.readFile('/out/back.png'));
    // Clear pixels pitool kept as the Pi file's transparent colour are shown clear; otherwise
    // the page made them opaque.
    const made = run(pitool, ['info', '--json', '--', target]);
    const transparent = made.code === 0 ? JSON.parse(text(made.output)).transparent_colour ?? null : null;
    const alpha = changes.indexOf('alpha');
    if (alpha >= 0 && transparent !== null && !options.includes('--transparent')) changes[alpha] = 'clear';
    return {
      pi,
      piName: target.slice('/out/'.length),
      png,
      shownPng: transparent !== null ? withClearEntry(png, transparent) : null,
      transparent,
      reduced,
      original,
      fitted: fitted ? { width: picture.width, height: picture.height, lines200: fit.lines200 } : null,
      colours: reduced ? 'more than 16' : String(colours),
      notes: encoded.errors,
      changes,
      frames,
    };
  } finally {
    // An encode refused before it read the picture leaves it handed over: the next must not
    // find it.
    pitool._web_forget_picture();
    for (const made of [source, target, '/out/back.png']) removeQuietly(pitool, made);
  }
}

const OPERATIONS = { openPi, convert };

// The page sends one request at a time (the module's files are shared); a request it cancels
// ends this worker.
onmessage = async ({ data }) => {
  try {
    const pitool = await ready;
    const answer = await OPERATIONS[data.op](pitool, data);
    // The module's memory only grows: the page replaces a worker that holds much of it.
    answer.heap = pitool.HEAPU8.length;
    const transfer = ['png', 'shownPng', 'screenPng', 'pi'].map((k) => answer[k] && answer[k].buffer).filter(Boolean);
    postMessage({ id: data.id, ok: true, ...answer }, transfer);
  } catch (e) {
    postMessage({ id: data.id, ok: false, message: 'The page failed: ' + (e && e.message ? e.message : e) });
  }
};
