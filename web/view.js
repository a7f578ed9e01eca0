// The picture page: Pi files opened, dropped or pasted are shown with their header, and any
// other picture is made into a Pi file. The work is pitool's, in the worker.
import { FIT_SIZES, fittedSize, pictureSize } from './pictures.js';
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

// pitool encode's options for what the page asks of a new .pi file; limits: what the worker
// told of pitool once it loaded.
function encodeOptions(limits) {
  const options = [];
  if (comment.value) options.push('--comment', comment.value);
  if (position.value.trim()) options.push('--position', position.value.trim());
  if (transparent.value.trim()) options.push('--transparent', transparent.value.trim());
  if (lines200.checked) options.push('--aspect', limits.lines200Aspect);
  return options;
}

// ---- The worker ----------------------------------------------------------------------------------
// Requests go to the worker one at a time, in order; the page keeps the rest. Cancelling the
// one at work ends the worker; a spare, loaded beside it, takes over at once (also offline) and
// a new spare is started. The same happens after a photo's work (its reduction and fitting
// leave the worker's own heap large), after any work that left the module's memory large (it
// never shrinks) and after Clear, so that the memory goes back. A
// worker that cannot load (its script, an import or the module blocked or missing), or that is
// of another build than the page (a new version of the site has taken over meanwhile), fails
// every request at once.
const OTHER_BUILD = 'a new version of the site has taken over';
const RETIRE_HEAP = 64 * 1024 * 1024;
function spawn() {
  const worker = new Worker('pitool_worker.js', { type: 'module' });
  const handle = { worker, limits: null, failed: false, why: '', onfail: () => {}, onanswer: () => {} };
  handle.ready = new Promise((resolve, reject) => {
    worker.onmessage = ({ data }) => {
      handle.build = data.build;
      if (data.ready && data.build !== BUILD) {
        otherBuild();
        worker.terminate();
        reject(new Error(OTHER_BUILD));
        handle.onfail(OTHER_BUILD);
      } else if (data.ready) {
        handle.limits = { maxWidth: data.maxWidth, maxHeight: data.maxHeight, lines200Aspect: data.lines200Aspect };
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
  handle.ready.catch((e) => {
    handle.failed = true;
    handle.why = e.message;
  });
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
  retireWhenIdle: false,  // replace the worker once the work at hand is done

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
    handle.ready.then(() => stats.builds.add(handle.build), () => {});
    handle.onfail = (why) => {
      if (this.active !== handle) return;
      if (why === OTHER_BUILD) {
        this.failure = 'A new version of this page is ready: reload the page to go on.';
        otherBuild();
      } else {
        this.failure = 'The picture tools could not be loaded (' + why + '); reload the page to try again.';
      }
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
      stats.heap = data.heap;
      request.resolve(data);
      const photo = data.changes && (data.changes.includes('reduced') || data.changes.includes('fitted'));
      if (data.heap > RETIRE_HEAP || photo || this.retireWhenIdle) this.retire();
      this.next();
    };
    if (handle.failed) handle.onfail(handle.why);
  },

  // A fresh worker in place of the one at rest (the spare, loaded already), and a new spare.
  retire() {
    if (this.current || this.failure) {
      this.retireWhenIdle = true;
      return;
    }
    this.retireWhenIdle = false;
    // Only onto a spare that has loaded: one that cannot load (offline, with the site not kept)
    // leaves the page its worker, memory and all, rather than none.
    if (!this.spare || !this.spare.limits) {
      if (this.spare && this.spare.failed) this.spare = spawn();
      return;
    }
    this.active.worker.terminate();
    this.replace();
    stats.retired++;
  },

  replace() {
    if (this.spare && !this.spare.failed) {
      this.use(this.spare);
      this.spare = spawn();
    } else {
      if (this.spare) this.spare.worker.terminate();
      this.use(spawn());
      this.spare = spawn();
    }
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
    this.replace();
    this.next();
  },
};
// What the page measures of itself, for the tests.
const stats = { retired: 0, held: 0, heap: 0, builds: new Set() };  // builds: of the workers used
window.pictureStats = stats;
workers.start();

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

// Every picture at the zoom, in whole device pixels for every picture pixel so that it stays
// crisp; an original beside its result is shown at the result's size, so that the two compare
// at one scale. Both lie on a checkerboard where their pixels are transparent.
function applyZoom() {
  const ratio = window.devicePixelRatio || 1;
  const sizeOf = (e, width, height, tall) => {
    // A picture drawn for the 200-line display shows each line twice as tall.
    const rows = height * (tall ? 2 : 1);
    if (zoom.value === 'fit') {
      e.style.width = 'min(100%, ' + width * 4 + 'px)';
      e.style.height = 'auto';
      e.style.aspectRatio = width + ' / ' + rows;
      return true;
    }
    const scale = Math.max(1, Math.round(Number(zoom.value) * ratio)) / ratio;
    e.style.width = width * scale + 'px';
    e.style.height = rows * scale + 'px';
    e.style.aspectRatio = '';
    return false;
  };
  for (const canvas of files.querySelectorAll('canvas')) {
    canvas.classList.toggle('smooth', sizeOf(canvas, canvas.width, canvas.height, canvas.dataset.tall));
  }
  for (const card of files.querySelectorAll('.card[data-kind=converted]')) {
    const result = card.querySelector('canvas.result');
    const original = card.querySelector('.original');
    if (!result || !original) continue;
    const fitted = sizeOf(original, result.width, result.height, result.dataset.tall);
    // Scaled down to the result's size it is smooth, as the fitting made it; else crisp.
    original.classList.toggle('smooth', fitted || original.naturalWidth > result.width);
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

// A card for the file's work, in place of the card it replaces (Fit, Again, Start again) or at
// the end. The focus goes with the work: from the control that started it to the new card's
// Cancel, and from Cancel, once the work is done, to the card's first control.
function newCard(name, replacing = null) {
  const card = element('section', { class: 'card', 'data-name': name, 'data-state': 'working', tabindex: '-1' });
  const bar = element('progress', { max: 100 });
  const stage = element('span', { class: 'dim' }, 'Reading…');
  const cancel = element('button', { type: 'button', class: 'cancel' }, 'Cancel');
  const about = element('p', { class: 'dim size' });
  card.append(element('h2', {}, name), about, element('div', { class: 'status' }, stage, ' ', bar, ' ', cancel));
  const hadFocus = replacing && replacing.contains(document.activeElement);
  if (replacing && replacing.isConnected) replacing.replaceWith(card);
  else files.append(card);
  if (hadFocus) cancel.focus();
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
      const focused = status && status.contains(document.activeElement);
      if (status) status.remove();
      card.dataset.kind = kind;
      card.dataset.state = 'done';
      if (focused) (card.querySelector('button, a[href], input, select, summary') || card).focus();
    },
    restart: null,  // starts the card's work again, in its place
  };
  cancel.addEventListener('click', () => {
    view.cancelled = true;
    if (view.id !== null) workers.cancel(view.id);
    card.append(element('p', { class: 'message dim' }, 'Cancelled.'));
    if (view.restart) {
      const restart = view.restart;
      card.append(element('button', { type: 'button', class: 'restart', onclick: () => restart(card) }, 'Start it again'));
    }
    view.done('cancelled');
  });
  return view;
}

// The encode options the page's fields give, by their long names in pitool's option table (a
// test holds them to the table): each one's field and its name in the visitor's words.
const FIELD_OF_OPTION = {
  comment: ['comment', 'The comment'], position: ['position', 'The position'],
  transparent: ['transparent', 'The transparent colour'], aspect: ['lines200', 'The aspect'],
};

// A message in the visitor's words: the page's own as it stands, or pitool's fault (as the
// worker hands it over, in its parts) with its option named by its field.
function inWords(message) {
  let text;
  if (message && typeof message === 'object') {
    const field = FIELD_OF_OPTION[message.option];
    text = field ? field[1] + ' ' + message.text : message.text;
    text = text.replace(/^unreadable PNG: /, 'This PNG cannot be read: ');
  } else {
    text = String(message || '');
  }
  text = text.charAt(0).toUpperCase() + text.slice(1);
  return /[.!?]$/.test(text) ? text : text + '.';
}

function showMessage(view, message, ...more) {
  view.card.append(element('p', { class: 'message error' }, inWords(message)), ...more);
  view.done('error');
}

// A refused option is said at its field, until the field changes.
function fieldRefused(fault) {
  const found = fault && typeof fault === 'object' && FIELD_OF_OPTION[fault.option];
  if (!found) return null;
  const field = document.getElementById(found[0]);
  const said = document.getElementById(field.id + '-error');
  said.textContent = inWords(fault);
  said.classList.remove('hidden');
  field.setAttribute('aria-invalid', 'true');
  return found[1].toLowerCase();
}
for (const id of Object.values(FIELD_OF_OPTION).map(([field]) => field)) {
  const field = document.getElementById(id);
  field.addEventListener(field.type === 'checkbox' ? 'change' : 'input', () => {
    field.removeAttribute('aria-invalid');
    document.getElementById(id + '-error').classList.add('hidden');
  });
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
  const picture = await canvasOf(answer.shownPng || answer.png, 'picture');
  // A picture drawn for the 200-line display is shown with its lines twice as tall.
  if (answer.header.display_lines === 200) picture.dataset.tall = 'yes';
  const own = element('figure', { class: 'own' },
    element('div', { class: 'scroll' }, picture),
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

// What the page changed of a picture's pixels on the way to its Pi file, in words.
function changesSaid(answer, request) {
  const said = {
    frame: () => 'Only the first of its ' + thousands(answer.frames) + ' frames is in the Pi file: a Pi file holds one picture.',
    alpha: () => 'Its transparent and translucent pixels are made opaque (the checkerboard shows where they were): a Pi file keeps no alpha.',
    clear: () => 'Its clear pixels are the Pi file\'s transparent colour, ' + answer.transparent + ' (the checkerboard shows through it); a Pi file keeps no other alpha.',
    fitted: () => 'Scaled from ' + thousands(answer.original.width) + ' × ' + thousands(answer.original.height) + ' to ' +
      answer.fitted.width + ' × ' + answer.fitted.height + (answer.fitted.lines200 ? ' for the 200-line display' : '') + '.',
    reduced: () => 'Reduced to 16 colours of the machine\'s 4-bit levels, ' + (request.dither ? 'dithered.' : 'not dithered.'),
  };
  return (answer.changes || []).map((change) => said[change]());
}

async function showConverted(view, file, bytes, answer, request) {
  // The original as the browser shows it; its object URL is taken back once it is drawn.
  const original = URL.createObjectURL(file);
  const picture = element('img', { class: 'original', src: original, alt: 'the picture as opened' });
  await picture.decode().catch(() => {});
  URL.revokeObjectURL(original);
  const result = await canvasOf(answer.shownPng || answer.png, 'result');
  if (answer.fitted && answer.fitted.lines200) result.dataset.tall = 'yes';
  const described = (answer.fitted ? 'fitted to ' + answer.fitted.width + ' × ' + answer.fitted.height +
      (answer.fitted.lines200 ? ' (200 lines)' : '') + ', ' : '') +
    (answer.reduced ? 'reduced to 16 colours, ' + (request.dither ? 'dithered' : 'not dithered')
      : answer.colours + ' colours, encoded as they are');
  const scaled = answer.original.width !== result.width || answer.original.height !== result.height;
  const row = element('div', { class: 'pictures' },
    element('figure', {}, element('div', { class: 'scroll' }, picture), element('figcaption', {},
      'as opened' + (scaled ? ', ' + thousands(answer.original.width) + ' × ' + thousands(answer.original.height) +
        ' shown at the size of the result' : ''))),
    element('figure', {}, element('div', { class: 'scroll' }, result),
      element('figcaption', {}, 'the .pi file: ' + described)));
  const buttons = element('div', { class: 'controls' },
    element('button', { type: 'button', onclick: () => save(answer.pi, answer.piName, 'application/octet-stream') }, 'Save ' + answer.piName),
    element('span', { class: 'dim' }, thousands(answer.pi.length) + ' bytes'));
  if (answer.reduced) {
    buttons.append(element('button', {
      type: 'button',
      class: 'again',
      onclick: () => convertFile(file, bytes, { ...request, dither: !request.dither }, view.card),
    }, request.dither ? 'Again without dithering' : 'Again with dithering'));
  }
  const changes = changesSaid(answer, request);
  view.card.append(row, buttons);
  if (changes.length) {
    view.card.append(element('ul', { class: 'changes', 'aria-label': 'what the page changed' },
      ...changes.map((text) => element('li', {}, text))));
  }
  if (answer.notes) view.card.append(element('p', { class: 'dim notes' }, answer.notes));
  saves.set(view.card, { name: answer.piName, bytes: answer.pi });
  view.card.held = bytes.length + answer.pi.length + answer.png.length +
    (result.width * result.height + answer.original.width * answer.original.height) * 4;
  view.done('converted');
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
async function convertFile(file, bytes, request, replacing = null) {
  const view = newCard(file.name, replacing);
  view.restart = (card) => convertFile(file, bytes, request, card);
  if (tooMuchHeld(view, bytes)) return;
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
          onclick: () => convertFile(file, bytes, { ...request, fit: { ...to, lines200: fit.lines200, whenPhoto: false } }, view.card),
        }, 'Fit it to ' + to.width + ' × ' + to.height));
    }
  }
  if (request.fit === undefined) request = { ...request, fit: null };
  const answer = await workers.ask('convert', {
    name: file.name, bytes, type: file.type, dither: request.dither,
    options: encodeOptions(limits), fit: request.fit,
  }, view.progress, (id) => { view.id = id; });
  if (answer.cancelled || view.cancelled) return;
  if (!answer.ok || answer.message) {
    const field = fieldRefused(answer.message);
    if (field) return showMessage(view, 'Not made: ' + field + ' is refused (said at its field above).');
    return showMessage(view, answer.message);
  }
  await showConverted(view, file, bytes, answer, request);
  applyZoom();
  updateSaveAll();
}

async function openPi(file, bytes, replacing = null) {
  const view = newCard(file.name, replacing);
  view.restart = (card) => openPi(file, bytes, card);
  if (tooMuchHeld(view, bytes)) return;
  const answer = await workers.ask('openPi', { name: file.name, bytes }, view.progress, (id) => { view.id = id; });
  if (answer.cancelled || view.cancelled) return;
  if (!answer.ok || answer.message) return showMessage(view, answer.message);
  await showPi(view, answer);
  view.card.held = bytes.length + answer.png.length + (answer.screenPng ? answer.screenPng.length + 640 * 400 * 4 : 0);
  applyZoom();
  showScreens();
  updateSaveAll();
}

// The most the cards may hold of files, results and pixels; a file beyond it is refused with a
// word of how to make room. (A page holding much more makes the browser slow, then ends it.)
const limits = { held: 512 * 1024 * 1024 };
window.pictureLimits = limits;  // the tests set a smaller one
function heldBytes() {
  let held = 0;
  for (const card of files.querySelectorAll('.card')) held += card.held || 0;
  stats.held = held;
  return held;
}
function tooMuchHeld(view, bytes) {
  const held = heldBytes();
  if (held + bytes.length <= limits.held) return false;
  const mb = (n) => thousands(Math.ceil(n / (1024 * 1024)));
  showMessage(view, 'The page holds ' + mb(held) + ' MB of pictures already, and holds at most ' + mb(limits.held) +
    ' MB: Clear the page (after saving what you want to keep) to make room for this one.');
  return true;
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
function take(fileList) {
  for (const file of [...fileList]) {
    reading = reading.then(async () => {
      const bytes = new Uint8Array(await file.arrayBuffer());
      (isPi(file, bytes) ? openPi(file, bytes) : convertFile(file, bytes, { dither: dither.checked }))
        .catch((e) => console.warn(e));
    });
  }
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
    // The characters a saved file's name cannot hold, as the browser replaces them in a single save.
    const plain = name.replace(/[<>:"/\\|?*\u0000-\u001f\u007f]/g, '_');
    let unique = plain;
    for (let n = 2; unique in entries; n++) unique = plain.replace(/(\.[^.]*)?$/, ' (' + n + ')$1');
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
  heldBytes();
  // The worker's memory goes back with a fresh worker.
  workers.retire();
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
