// The picture page: Pi files opened, dropped or pasted are shown with their header, and any
// other picture is made into a Pi file. The work is pitool's, in the worker.
import { FIT_SIZES, LINES_200_ASPECT, fittedSize, pictureSize } from './pictures.js';
import { zipSync } from './vendor.js';
import { BUILD, otherBuild, touchOnly } from './page.js';
import { saveBlob } from './save.js';

const files = document.getElementById('files');
const zoom = document.getElementById('zoom');
const asScreen = document.getElementById('screen');
const dither = document.getElementById('dither');
const comment = document.getElementById('comment');
const position = document.getElementById('position');
const transparent = document.getElementById('transparent');
const lines200 = document.getElementById('lines200');
const fitOn = document.getElementById('fit');
const fitSize = document.getElementById('fit-size');
const saveAll = document.getElementById('save-all');
for (const [value, size] of Object.entries(FIT_SIZES)) fitSize.append(new Option(size.label, value));

// pitool encode's options for what the page asks of a new .pi file.
function encodeOptions() {
  const options = [];
  if (comment.value) options.push('--comment', comment.value);
  if (position.value.trim()) options.push('--position', position.value.trim());
  if (transparent.value.trim()) options.push('--transparent', transparent.value.trim());
  if (lines200.checked) options.push('--aspect', LINES_200_ASPECT);
  return options;
}

// ---- The worker ----------------------------------------------------------------------------------
// Requests go to the worker one at a time, in order; the page keeps the rest. Cancelling the
// one at work ends the worker; a spare, loaded beside it, takes over at once (also offline) and
// a new spare is started. A worker that cannot load (its script, an import or the module
// blocked or missing) fails every request at once.
function spawn() {
  const worker = new Worker('pitool_worker.js', { type: 'module' });
  const handle = { worker, limits: null, failed: false, onfail: () => {}, onanswer: () => {} };
  handle.ready = new Promise((resolve, reject) => {
    worker.onmessage = ({ data }) => {
      if (data.ready) {
        handle.limits = { maxWidth: data.maxWidth, maxHeight: data.maxHeight };
        resolve(handle.limits);
      } else if (data.failed) {
        reject(new Error(data.failed));
        handle.onfail(data.failed);
      } else {
        handle.onanswer(data);
      }
    };
    worker.onerror = (e) => {
      e.preventDefault();
      const why = e.message || 'its script did not load';
      reject(new Error(why));
      handle.onfail(why);
    };
  });
  handle.ready.catch(() => { handle.failed = true; });
  return handle;
}

const workers = {
  active: null,
  spare: null,
  ready: null,     // resolves to pitool's limits once the first worker has loaded, or rejects
  queue: [],       // requests not yet sent
  current: null,   // the request at work
  failure: null,   // why the worker cannot load
  nextId: 1,

  start() {
    this.use(spawn());
    this.spare = spawn();
    this.ready = this.active.ready.catch((e) => {
      throw new Error(this.failure || e.message);
    });
    this.ready.catch(() => {});
    // Loaded, the spare too: from here on the page needs no network.
    Promise.allSettled([this.active.ready, this.spare.ready]).then(() => { window.pictureWorkerReady = true; });
  },

  use(handle) {
    this.active = handle;
    handle.onfail = (why) => {
      if (this.active !== handle) return;
      this.failure = 'The picture tools could not be loaded (' + why + '); reload the page to try again.';
      handle.worker.terminate();
      const all = [...(this.current ? [this.current] : []), ...this.queue];
      this.current = null;
      this.queue = [];
      for (const request of all) request.resolve({ ok: false, message: this.failure });
    };
    handle.onanswer = (data) => {
      const request = this.current;
      if (this.active !== handle || !request || request.id !== data.id) return;
      if (data.progress !== undefined) {
        request.progress(data.stage, data.progress);
        return;
      }
      this.current = null;
      request.resolve(data);
      this.next();
    };
  },

  next() {
    if (this.current || this.queue.length === 0 || this.failure) return;
    this.current = this.queue.shift();
    const { id, op, fields } = this.current;
    this.active.worker.postMessage({ id, op, ...fields });
  },

  // The answer to the request, or { cancelled } once cancel(id) has been called.
  ask(op, fields, progress = () => {}, onId = () => {}) {
    const id = this.nextId++;
    onId(id);
    if (this.failure) return Promise.resolve({ ok: false, message: this.failure });
    return new Promise((resolve) => {
      this.queue.push({ id, op, fields, progress, resolve });
      this.next();
    });
  },

  cancel(id) {
    const waiting = this.queue.findIndex((r) => r.id === id);
    if (waiting >= 0) {
      this.queue.splice(waiting, 1)[0].resolve({ cancelled: true });
      return;
    }
    if (!this.current || this.current.id !== id) return;
    const request = this.current;
    this.current = null;
    this.active.worker.terminate();
    request.resolve({ cancelled: true });
    if (this.spare && !this.spare.failed) {
      this.use(this.spare);
      this.spare = spawn();
    } else {
      this.use(spawn());
    }
    this.next();
  },
};
workers.start();
window.pictureWorker = { ask: (op, fields) => workers.ask(op, fields) };  // the benchmark's way in

// ---- Small helpers -----------------------------------------------------------------------------
function element(tag, attributes = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attributes)) {
    if (k === 'class') e.className = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v);
  }
  for (const child of children) e.append(child);
  return e;
}

function save(bytes, name, type) {
  return saveBlob(new Blob([bytes], { type }), name);
}

// A PNG drawn on a canvas of its own size, its pixels as they are.
async function canvasOf(png, className) {
  const bitmap = await createImageBitmap(new Blob([png], { type: 'image/png' }), {
    colorSpaceConversion: 'none',
    premultiplyAlpha: 'none',
  });
  const canvas = element('canvas', { class: className, width: bitmap.width, height: bitmap.height });
  canvas.getContext('2d').drawImage(bitmap, 0, 0);
  bitmap.close();
  return canvas;
}

// A narrow screen starts with the pictures fitted to its width.
if (window.innerWidth < 700) zoom.value = 'fit';

function applyZoom() {
  const ratio = window.devicePixelRatio || 1;
  for (const canvas of files.querySelectorAll('canvas')) {
    if (zoom.value === 'fit') {
      canvas.style.width = 'min(100%, ' + canvas.width * 4 + 'px)';
      canvas.style.height = 'auto';
      canvas.classList.add('smooth');
      continue;
    }
    canvas.classList.remove('smooth');
    const factor = Number(zoom.value);
    // Whole device pixels for every picture pixel, so the picture stays crisp.
    const scale = Math.max(1, Math.round(factor * ratio)) / ratio;
    canvas.style.width = canvas.width * scale + 'px';
    // A picture drawn for the 200-line display shows each line twice as tall.
    canvas.style.height = canvas.height * scale * (canvas.dataset.tall ? 2 : 1) + 'px';
  }
}
zoom.addEventListener('change', applyZoom);

function showScreens() {
  for (const card of files.querySelectorAll('.card[data-kind=pi], .card[data-kind=cut]')) {
    card.querySelector('.own').classList.toggle('hidden', asScreen.checked && card.querySelector('.screen-view') !== null);
    const screen = card.querySelector('.screen-view');
    if (screen) screen.classList.toggle('hidden', !asScreen.checked);
  }
}
asScreen.addEventListener('change', showScreens);

// ---- The header's display, from pitool info --json ------------------------------------------
// A text of the header as it decodes, or else its bytes, escaped as pitool info shows them. The
// page's module has no Shift-JIS of its own, so the browser's reads a text pitool could not.
function headerText(field) {
  if (field.text !== null) return field.text;
  const bytes = Uint8Array.from(field.hex.match(/../g) || [], (h) => parseInt(h, 16));
  try {
    return new TextDecoder('shift_jis', { fatal: true }).decode(bytes);
  } catch {
    // not Shift-JIS either
  }
  return field.hex.replace(/../g, (h) => {
    const byte = parseInt(h, 16);
    if (byte === 0x5c) return '\\\\';
    return byte >= 0x20 && byte < 0x7f ? String.fromCharCode(byte) : '\\x' + h;
  });
}

function headerList(header) {
  const list = element('dl', { class: 'header' });
  const add = (term, value) => list.append(element('dt', {}, term), element('dd', {}, value));
  const comment = headerText(header.comment);
  add('comment', comment === '' ? '(none)' : comment);
  if (header.further_text.hex !== '') add('further text', headerText(header.further_text));
  add('size', header.width + ' × ' + header.height);
  add('position', header.positions.map((p) => p.x + ',' + p.y).join(' ') || 'none');
  add('aspect', header.aspect.join(',') + ' (' + header.display_lines + ' lines)');
  add('transparent colour', header.transparent_colour === null ? 'none' : String(header.transparent_colour));
  const swatches = element('div', { class: 'swatches' });
  header.palette.forEach((levels, n) => {
    const [r, g, b] = levels.map((l) => l * 17);
    const swatch = element('div', { class: 'swatch', title: 'colour ' + n + ': ' + levels.join(',') });
    // Set through the style object: the page's policy allows no style attributes.
    swatch.style.backgroundColor = 'rgb(' + r + ',' + g + ',' + b + ')';
    swatches.append(swatch);
  });
  add('palette', swatches);
  return list;
}

// ---- Cards -------------------------------------------------------------------------------------
// What the cards have made, for "Save all": card -> { name, bytes }.
const saves = new Map();
function updateSaveAll() {
  saveAll.disabled = ![...saves.keys()].some((card) => card.isConnected);
}

function newCard(name) {
  const card = element('section', { class: 'card', 'data-name': name, 'data-state': 'working' });
  const bar = element('progress', { max: 100 });
  const stage = element('span', { class: 'dim' }, 'Reading…');
  const cancel = element('button', { type: 'button', class: 'cancel' }, 'Cancel');
  const about = element('p', { class: 'dim size' });
  card.append(element('h2', {}, name), about, element('div', { class: 'status' }, stage, ' ', bar, ' ', cancel));
  files.append(card);
  const view = {
    card,
    id: null,
    cancelled: false,
    about(text) {
      about.textContent = text;
    },
    progress(what, percent) {
      stage.textContent = what + '…';
      bar.value = percent;
    },
    done(kind) {
      const status = card.querySelector('.status');
      if (status) status.remove();
      card.dataset.kind = kind;
      card.dataset.state = 'done';
    },
  };
  cancel.addEventListener('click', () => {
    view.cancelled = true;
    if (view.id !== null) workers.cancel(view.id);
    card.append(element('p', { class: 'message dim' }, 'Cancelled.'));
    view.done('cancelled');
  });
  return view;
}

function showMessage(view, message, ...more) {
  view.card.append(element('p', { class: 'message error' }, message), ...more);
  view.done('error');
}

// A Pi file's saved PNG: its whole name with .pi taken off, so VOSK.001 and VOSK.002 stay two.
function pngName(name) {
  return String(name).replace(/\.pi$/i, '') + '.png';
}

function thousands(n) {
  return n.toLocaleString('en');
}

async function showPi(view, answer) {
  if (answer.cut) {
    // A cut file is shown, so the page says what is shown rather than pitool's "nothing written".
    view.card.append(element('p', { class: 'message error' },
      'This file ends early: its body holds ' + thousands(answer.cut.fromFile) + ' of the picture\'s ' +
      thousands(answer.cut.height) + ' lines. The rest is shown as a load shows it, made from old bytes of the loader\'s buffer.'));
  }
  const own = element('figure', { class: 'own' },
    element('div', { class: 'scroll' }, await canvasOf(answer.png, 'picture')),
    element('figcaption', {}, answer.cut ? 'the picture as a load shows it' : 'the picture'));
  const row = element('div', { class: 'pictures' }, own);
  if (answer.screenPng) {
    row.append(element('figure', { class: 'screen-view hidden' },
      element('div', { class: 'scroll' }, await canvasOf(answer.screenPng, 'screen')),
      element('figcaption', {}, 'the 640 × 400 screen of a load at its position')));
  }
  const name = pngName(view.card.dataset.name);
  const screenName = name.replace(/\.png$/, '-screen.png');
  const buttons = element('div', { class: 'controls' },
    element('button', { type: 'button', onclick: () => save(answer.png, name, 'image/png') }, 'Save ' + name));
  if (answer.screenPng) {
    buttons.append(element('button', { type: 'button', onclick: () => save(answer.screenPng, screenName, 'image/png') },
      'Save the screen as ' + screenName));
  }
  row.append(element('div', { class: 'about' }, headerList(answer.header), buttons,
    element('details', {}, element('summary', {}, 'pitool info'), element('pre', {}, answer.info))));
  view.card.append(row);
  if (answer.screenMessage) view.card.append(element('p', { class: 'dim' }, answer.screenMessage));
  if (answer.notes) view.card.append(element('p', { class: 'dim notes' }, answer.notes));
  saves.set(view.card, { name, bytes: answer.png });
  view.done(answer.cut ? 'cut' : 'pi');
}

async function showConverted(view, file, bytes, answer, request) {
  // The original as the browser shows it; its object URL is taken back once it is drawn.
  const original = URL.createObjectURL(file);
  const picture = element('img', { class: 'original', src: original, alt: 'the picture as opened' });
  await picture.decode().catch(() => {});
  URL.revokeObjectURL(original);
  const result = await canvasOf(answer.png, 'result');
  if (answer.fitted && answer.fitted.lines200) result.dataset.tall = 'yes';
  const described = (answer.fitted ? 'fitted to ' + answer.fitted.width + ' × ' + answer.fitted.height +
      (answer.fitted.lines200 ? ' (200 lines)' : '') + ', ' : '') +
    (answer.reduced ? 'reduced to 16 colours, ' + (request.dither ? 'dithered' : 'not dithered')
      : answer.colours + ' colours, encoded as they are');
  const row = element('div', { class: 'pictures' },
    element('figure', {}, element('div', { class: 'scroll' }, picture), element('figcaption', {}, 'as opened')),
    element('figure', {}, element('div', { class: 'scroll' }, result),
      element('figcaption', {}, 'the .pi file: ' + described)));
  const buttons = element('div', { class: 'controls' },
    element('button', { type: 'button', onclick: () => save(answer.pi, answer.piName, 'application/octet-stream') }, 'Save ' + answer.piName),
    element('span', { class: 'dim' }, thousands(answer.pi.length) + ' bytes'));
  if (answer.reduced) {
    buttons.append(element('button', {
      type: 'button',
      onclick: () => {
        view.card.remove();
        convertFile(file, bytes, { ...request, dither: !request.dither });
      },
    }, request.dither ? 'Again without dithering' : 'Again with dithering'));
  }
  view.card.append(row, buttons);
  if (answer.notes) view.card.append(element('p', { class: 'dim notes' }, answer.notes));
  saves.set(view.card, { name: answer.piName, bytes: answer.pi });
  view.done('converted');
  // The original's size in picture pixels, for the zoom.
  picture.classList.add(picture.naturalWidth > 1280 ? 'smooth' : 'crisp');
  picture.style.width = zoom.value === 'fit' || picture.naturalWidth > 1280
    ? 'min(100%, ' + picture.naturalWidth * 4 + 'px)' : picture.naturalWidth * Number(zoom.value) + 'px';
}

// The fit a picture of this size gets: null when it is encoded at its own size. One too large
// for a Pi file is fitted; one larger than the chosen size only if it is a photo (more than 16
// colours), which the worker finds out (whenPhoto): a drawing keeps its pixels.
function chosenFit(size, limits) {
  const fit = FIT_SIZES[fitSize.value];
  const tooLarge = size.width > limits.maxWidth || size.height > limits.maxHeight;
  const larger = size.width > fit.width || size.height > fit.height;
  if (!fitOn.checked || (!larger && !fit.lines200) || (size.paletted && !tooLarge)) return null;
  return { ...fittedSize(size.width, size.height, fit), lines200: fit.lines200, whenPhoto: !tooLarge };
}

// A picture made into a .pi: its size read from its header first, so that one too large for a
// Pi file is refused at once, with the offer to fit it, before any work.
async function convertFile(file, bytes, request) {
  const view = newCard(file.name);
  const size = pictureSize(bytes);
  let limits;
  try {
    limits = await workers.ready;
  } catch (e) {
    return showMessage(view, e.message);
  }
  if (view.cancelled) return;
  if (size) {
    if (request.fit === undefined) request = { ...request, fit: chosenFit(size, limits) };
    const tooLarge = size.width > limits.maxWidth || size.height > limits.maxHeight;
    const to = request.fit ? request.fit.width + ' × ' + request.fit.height : '';
    view.about(size.format + ', ' + thousands(size.width) + ' × ' + thousands(size.height) +
      (!request.fit ? '' : request.fit.whenPhoto ? ' (as a photo, fitted to ' + to + ')' : ', fitted to ' + to));
    if (tooLarge && !request.fit) {
      const fit = FIT_SIZES[fitSize.value];
      const to = fittedSize(size.width, size.height, fit);
      return showMessage(view,
        'This picture is ' + thousands(size.width) + ' × ' + thousands(size.height) + ': a Pi file holds at most ' +
        thousands(limits.maxWidth) + ' × ' + thousands(limits.maxHeight) + ' pixels.',
        element('button', {
          type: 'button', class: 'fit-offer',
          onclick: () => {
            view.card.remove();
            convertFile(file, bytes, { ...request, fit: { ...to, lines200: fit.lines200, whenPhoto: false } });
          },
        }, 'Fit it to ' + to.width + ' × ' + to.height));
    }
  }
  if (request.fit === undefined) request = { ...request, fit: null };
  const answer = await workers.ask('convert', {
    name: file.name, bytes, type: file.type, dither: request.dither,
    options: encodeOptions(), fit: request.fit,
  }, view.progress, (id) => { view.id = id; });
  if (answer.cancelled || view.cancelled) return;
  if (!answer.ok || answer.message) return showMessage(view, answer.message);
  await showConverted(view, file, bytes, answer, request);
  applyZoom();
  updateSaveAll();
}

async function openPi(file, bytes) {
  const view = newCard(file.name);
  const answer = await workers.ask('openPi', { name: file.name, bytes }, view.progress, (id) => { view.id = id; });
  if (answer.cancelled || view.cancelled) return;
  if (!answer.ok || answer.message) return showMessage(view, answer.message);
  await showPi(view, answer);
  applyZoom();
  showScreens();
  updateSaveAll();
}

// A Pi file is named so or starts with its magic; a file the browser calls a picture is to be
// converted; anything else is given to pitool as a Pi file, which says what is wrong with it.
function isPi(file, bytes) {
  if (/\.pi$/i.test(file.name)) return true;
  if (bytes[0] === 0x50 && bytes[1] === 0x69) return true;
  return !file.type.startsWith('image/') && pictureSize(bytes) === null;
}

// Each file is read and given its card at once, in order; the cards' work then runs in the
// worker, in turn, each with its own Cancel.
let reading = Promise.resolve();
const working = new Set();
function take(fileList) {
  for (const file of [...fileList]) {
    reading = reading.then(async () => {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const job = (isPi(file, bytes) ? openPi(file, bytes) : convertFile(file, bytes, { dither: dither.checked }))
        .catch((e) => console.warn(e))
        .finally(() => working.delete(job));
      working.add(job);
    });
  }
  // Settles once everything taken so far is done (the benchmark waits on it).
  window.pictureWork = reading.then(() => Promise.all([...working]));
}

// "Save all": every card's result in one zip, under the names the single saves give; a name
// met twice gets a number.
saveAll.addEventListener('click', () => {
  const entries = {};
  for (const [card, { name, bytes }] of saves) {
    if (!card.isConnected) {
      saves.delete(card);
      continue;
    }
    let unique = name;
    for (let n = 2; unique in entries; n++) unique = name.replace(/(\.[^.]*)?$/, ' (' + n + ')$1');
    entries[unique] = [bytes, { level: 0 }];
  }
  save(zipSync(entries), 'pictures.zip', 'application/zip');
});

const open = document.getElementById('open');
document.getElementById('open-button').addEventListener('click', () => open.click());
open.addEventListener('change', (e) => {
  take(e.target.files);
  e.target.value = '';
});
document.getElementById('clear').addEventListener('click', () => {
  files.replaceChildren();
  saves.clear();
  updateSaveAll();
});

// A picture pasted from the clipboard is opened as if dropped; the clipboard's own name for it
// ("image.png") says nothing, so each gets a number.
let pasted = 0;
document.addEventListener('paste', (e) => {
  const found = [...(e.clipboardData ? e.clipboardData.items : [])]
    .filter((item) => item.kind === 'file').map((item) => item.getAsFile()).filter(Boolean);
  if (found.length === 0) return;
  e.preventDefault();
  take(found.map((f) => {
    const extension = (/^image\/(\w+)/.exec(f.type) || [null, 'bin'])[1].replace('jpeg', 'jpg');
    return new File([f], 'pasted-' + ++pasted + '.' + extension, { type: f.type });
  }));
});

const drop = document.getElementById('drop');
for (const type of ['dragenter', 'dragover']) {
  document.addEventListener(type, (e) => {
    e.preventDefault();
    drop.classList.add('over');
  });
}
document.addEventListener('dragleave', (e) => {
  if (e.target === document.documentElement || e.relatedTarget === null) drop.classList.remove('over');
});
document.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  if (e.dataTransfer && e.dataTransfer.files.length) take(e.dataTransfer.files);
});
