// The picture page: Pi files opened or dropped are shown with their header, and any other
// picture is made into a Pi file. The work is pitool's, in the worker.
const worker = new Worker('pitool_worker.js', { type: 'module' });
const files = document.getElementById('files');
const zoom = document.getElementById('zoom');
const asScreen = document.getElementById('screen');
const dither = document.getElementById('dither');
const comment = document.getElementById('comment');
const position = document.getElementById('position');
const transparent = document.getElementById('transparent');
const lines200 = document.getElementById('lines200');

// pitool encode's options for what the page asks of a new .pi file.
function encodeOptions() {
  const options = [];
  if (comment.value) options.push('--comment', comment.value);
  if (position.value.trim()) options.push('--position', position.value.trim());
  if (transparent.value.trim()) options.push('--transparent', transparent.value.trim());
  if (lines200.checked) options.push('--aspect', '2,1');
  return options;
}

// ---- Requests to the worker --------------------------------------------------------------------
let nextId = 1;
const pending = new Map();
worker.onmessage = ({ data }) => {
  if (data.ready) {
    window.pictureWorkerReady = true;
    return;
  }
  const request = pending.get(data.id);
  if (!request) return;
  if (data.progress !== undefined) {
    request.progress(data.stage, data.progress);
    return;
  }
  pending.delete(data.id);
  request.resolve(data);
};
worker.onerror = (e) => {
  for (const request of pending.values()) request.resolve({ ok: false, message: 'The page failed: ' + e.message });
  pending.clear();
};

function ask(op, fields, progress = () => {}) {
  const id = nextId++;
  return new Promise((resolve) => {
    pending.set(id, { resolve, progress });
    worker.postMessage({ id, op, ...fields });
  });
}
window.pictureWorker = { ask };  // the benchmark's way in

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
  const link = element('a', { href: URL.createObjectURL(new Blob([bytes], { type })), download: name });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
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
      continue;
    }
    const factor = Number(zoom.value);
    // Whole device pixels for every picture pixel, so the picture stays crisp.
    const scale = Math.max(1, Math.round(factor * ratio)) / ratio;
    canvas.style.width = canvas.width * scale + 'px';
    canvas.style.height = canvas.height * scale + 'px';
  }
}
zoom.addEventListener('change', applyZoom);

function showScreens() {
  for (const card of files.querySelectorAll('.card[data-kind=pi]')) {
    card.querySelector('.own').classList.toggle('hidden', asScreen.checked && card.querySelector('.screen-view') !== null);
    const screen = card.querySelector('.screen-view');
    if (screen) screen.classList.toggle('hidden', !asScreen.checked);
  }
}
asScreen.addEventListener('change', showScreens);

// ---- pitool info's lines, for the header's display ----------------------------------------------
function parseInfo(text) {
  const fields = {};
  const palette = [];
  for (const line of text.split('\n')) {
    const colon = line.indexOf(': ');
    if (colon < 0) continue;
    const key = line.slice(0, colon);
    const value = line.slice(colon + 2);
    const colour = /^colour (\d+)$/.exec(key);
    if (colour) palette[Number(colour[1])] = value.split(',').map(Number);
    else if (!(key in fields)) fields[key] = value;
  }
  return { fields, palette };
}

function headerList(info) {
  const { fields, palette } = parseInfo(info);
  const list = element('dl', { class: 'header' });
  const add = (term, value) => list.append(element('dt', {}, term), element('dd', {}, value));
  add('comment', fields.comment === undefined || fields.comment === '' ? '(none)' : fields.comment);
  if (fields['further text']) add('further text', fields['further text']);
  add('size', (fields.width || '?') + ' × ' + (fields.height || '?'));
  add('position', fields['position records'] || 'none');
  add('aspect', fields.aspect || '');
  add('transparent colour', fields['transparent colour'] || 'none');
  const swatches = element('div', { class: 'swatches' });
  palette.forEach((levels, n) => {
    const [r, g, b] = levels.map((l) => l * 17);
    swatches.append(element('div', {
      class: 'swatch',
      title: 'colour ' + n + ': ' + levels.join(','),
      style: 'background: rgb(' + r + ',' + g + ',' + b + ')',
    }));
  });
  add('palette', swatches);
  return list;
}

// ---- Cards -------------------------------------------------------------------------------------
function newCard(file) {
  const card = element('section', { class: 'card', 'data-name': file.name, 'data-state': 'working' });
  const bar = element('progress', { max: 100 });
  const stage = element('span', { class: 'dim' }, 'Reading…');
  card.append(element('h2', {}, file.name), element('div', { class: 'status' }, stage, ' ', bar));
  files.append(card);
  return {
    card,
    progress(what, percent) {
      stage.textContent = what + '…';
      bar.value = percent;
    },
    done(kind) {
      card.querySelector('.status').remove();
      card.dataset.kind = kind;
      card.dataset.state = 'done';
    },
  };
}

function showMessage(view, message) {
  view.card.append(element('p', { class: 'message error' }, message));
  view.done('error');
}

async function showPi(view, answer) {
  if (answer.cutMessage) view.card.append(element('p', { class: 'message error' }, answer.cutMessage));
  const own = element('figure', { class: 'own' },
    element('div', { class: 'scroll' }, await canvasOf(answer.png, 'picture')),
    element('figcaption', {}, answer.cutMessage ? 'the picture as a load shows it' : 'the picture'));
  const row = element('div', { class: 'pictures' }, own);
  if (answer.screenPng) {
    row.append(element('figure', { class: 'screen-view hidden' },
      element('div', { class: 'scroll' }, await canvasOf(answer.screenPng, 'screen')),
      element('figcaption', {}, 'the 640 × 400 screen of a load at its position')));
  }
  const name = view.card.dataset.name.replace(/\.[^.]*$/, '');
  const buttons = element('div', { class: 'controls' },
    element('button', { onclick: () => save(answer.png, name + '.png', 'image/png') }, 'Save as PNG'));
  if (answer.screenPng) {
    buttons.append(element('button', { onclick: () => save(answer.screenPng, name + '-screen.png', 'image/png') },
      'Save the screen as PNG'));
  }
  row.append(element('div', { class: 'about' }, headerList(answer.info), buttons,
    element('details', {}, element('summary', {}, 'pitool info'), element('pre', {}, answer.info))));
  view.card.append(row);
  if (answer.screenMessage) view.card.append(element('p', { class: 'dim' }, answer.screenMessage));
  view.done(answer.cutMessage ? 'cut' : 'pi');
}

async function showConverted(view, file, bytes, answer) {
  const original = URL.createObjectURL(file);
  const picture = element('img', { class: 'original', src: original, alt: 'the picture as opened' });
  await picture.decode().catch(() => {});
  const result = await canvasOf(answer.png, 'result');
  const described = answer.reduced
    ? 'reduced to 16 colours, ' + (answer.dithered ? 'dithered' : 'not dithered')
    : answer.colours + ' colours, encoded as they are';
  const row = element('div', { class: 'pictures' },
    element('figure', {}, element('div', { class: 'scroll' }, picture), element('figcaption', {}, 'as opened')),
    element('figure', {}, element('div', { class: 'scroll' }, result),
      element('figcaption', {}, 'the .pi file: ' + described)));
  const buttons = element('div', { class: 'controls' },
    element('button', { onclick: () => save(answer.pi, answer.piName, 'application/octet-stream') }, 'Save ' + answer.piName),
    element('span', { class: 'dim' }, answer.pi.length + ' bytes'));
  if (answer.reduced) {
    buttons.append(element('button', {
      onclick: () => {
        view.card.remove();
        convertFile(file, bytes, !answer.dithered);
      },
    }, answer.dithered ? 'Again without dithering' : 'Again with dithering'));
  }
  view.card.append(row, buttons);
  if (answer.notes) view.card.append(element('p', { class: 'dim' }, answer.notes));
  view.done('converted');
  // The original's size in picture pixels, for the zoom.
  picture.style.imageRendering = 'pixelated';
  picture.style.width = zoom.value === 'fit' ? 'min(100%, ' + picture.naturalWidth * 4 + 'px)' : picture.naturalWidth * Number(zoom.value) + 'px';
}

async function convertFile(file, bytes, withDither) {
  const view = newCard(file);
  const answer = await ask('convert', {
    name: file.name, bytes, type: file.type, dither: withDither, options: encodeOptions(),
  }, view.progress);
  if (!answer.ok || answer.message) return showMessage(view, answer.message);
  answer.dithered = withDither;
  await showConverted(view, file, bytes, answer);
  applyZoom();
}

async function openPi(file, bytes) {
  const view = newCard(file);
  const answer = await ask('openPi', { name: file.name, bytes }, view.progress);
  if (!answer.ok || answer.message) return showMessage(view, answer.message);
  await showPi(view, answer);
  applyZoom();
  showScreens();
}

// A Pi file is named so or starts with its magic; a file the browser calls a picture is to be
// converted; anything else is given to pitool as a Pi file, which says what is wrong with it.
function isPi(file, bytes) {
  if (/\.pi$/i.test(file.name)) return true;
  if (bytes[0] === 0x50 && bytes[1] === 0x69) return true;
  return !file.type.startsWith('image/');
}

let work = Promise.resolve();
function take(fileList) {
  for (const file of fileList) {
    work = work.then(async () => {
      const bytes = new Uint8Array(await file.arrayBuffer());
      if (isPi(file, bytes)) await openPi(file, bytes);
      else await convertFile(file, bytes, dither.checked);
    }).catch((e) => console.warn(e));
  }
  window.pictureWork = work;
}

document.getElementById('open').addEventListener('change', (e) => {
  take(e.target.files);
  e.target.value = '';
});
document.getElementById('clear').addEventListener('click', () => files.replaceChildren());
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
