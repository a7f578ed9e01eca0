// The program page: runs bmicheck on the emulated machine and is its screen, keyboard and bell.
import createBmicheck from './bmicheck.js';
import { touchOnly } from './page.js';
import { saveBlob } from './save.js';

const canvas = document.getElementById('screen');
const stage = document.getElementById('stage');
const statusLine = document.getElementById('status');
const againButton = document.getElementById('again');
const context = canvas.getContext('2d', { alpha: false });
const frame = context.createImageData(canvas.width, canvas.height);

// What the page measures of itself, for the tests and the idle-cost figures.
const stats = {
  presents: 0, wakes: 0, bells: 0, tones: 0, runs: 0, exitCode: null, running: false,
  waitingForInput: false,
};
window.bmicheckStats = stats;

// ---- Events for the machine and the program's waits ----------------------------------------
const events = [];
let wakeOnInput = null;  // ends the program's wait for input, when it waits

function send(event) {
  events.push(event);
  if (wakeOnInput) wakeOnInput();
}

const bridge = {
  wait(ms, untilInput, wake) {
    // Each wait (at the latest each turn of the cursor's blink) also sees a change of the pixel
    // ratio that no event has told.
    if ((window.devicePixelRatio || 1) !== fittedRatio) fit();
    let timer = null;
    let woken = false;
    const done = () => {
      if (woken) return;
      woken = true;
      if (timer !== null) clearTimeout(timer);
      wakeOnInput = null;
      stats.waitingForInput = false;
      stats.wakes++;
      wake();
    };
    if (untilInput) {
      if (events.length > 0) {
        timer = setTimeout(done, 0);
        return;
      }
      wakeOnInput = done;
      stats.waitingForInput = true;
    }
    if (ms >= 0) timer = setTimeout(done, ms);
  },
  nextEvent() {
    return events.shift();
  },
  // Rows first to first + count - 1 of the screen, as RGBA.
  present(pixels, first, count) {
    if (count === 0) {
      // A new run: the screen starts black, as the machine's does.
      frame.data.fill(0);
      for (let i = 3; i < frame.data.length; i += 4) frame.data[i] = 255;
      context.putImageData(frame, 0, 0);
      return;
    }
    frame.data.set(pixels, first * canvas.width * 4);
    context.putImageData(frame, 0, 0, 0, first, canvas.width, count);
    stats.presents++;
    readScreenText();
  },
  bell() {
    stats.bells++;
    beep();
  },
  tell(what) {
    tell(what);
  },
};

// ---- Keys ------------------------------------------------------------------------------------
// The browser's keys that are the machine's named keys, by the names of the machine's key table
// (platform/keys.h, the key script's names): the page sends "key NAME", "ctrl N" for CTRL with a
// letter and "char N" for a typed character (N a code point); the module does the rest.
const NAMED = {
  Enter: 'Enter', Backspace: 'BS', Escape: 'Esc', Tab: 'Tab',
  ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right',
  // Pause/Break is STOP; so is F11, as in the desktop window, for keyboards without it.
  Pause: 'STOP', Cancel: 'STOP', F11: 'STOP',
};
for (let n = 1; n <= 10; n++) NAMED['F' + n] = 'F' + n;

// The machine's event for a key press; null for keys the machine does not have. once: the key
// acts once a press (break and pause), so a held key's repeats are dropped.
function eventOf(e) {
  const name = NAMED[e.key] || (e.code === 'Pause' ? 'STOP' : undefined);
  if (name === 'STOP') return { event: 'key STOP', once: true };
  if (e.altKey || e.metaKey) return null;
  if (e.ctrlKey) {
    const letter = e.key.length === 1 ? e.key.toLowerCase() : '';
    if (letter < 'a' || letter > 'z') return null;
    return { event: 'ctrl ' + letter.charCodeAt(0), once: letter === 'c' || letter === 's' };
  }
  if (name) return { event: 'key ' + name, once: false };
  const code = e.key.codePointAt(0);
  if ([...e.key].length === 1) return { event: 'char ' + code, once: false };
  return null;
}

// The page's own keys, which the machine lacks: Ctrl+Alt leaves the screen for the buttons
// (Tab and Esc are the machine's), Alt+Enter is full screen, Alt+A the 4:3 picture, as in the
// desktop window. True when the key was one of them.
function pageKey(e) {
  if (e.ctrlKey && e.altKey && (e.key === 'Alt' || e.key === 'Control' || e.key === 'AltGraph')) {
    leaveScreen();
    return true;
  }
  if (!e.altKey || e.ctrlKey || e.metaKey) return false;
  if (e.key === 'Enter') toggleFullScreen();
  else if (e.code === 'KeyA') aspect.click();
  else return false;
  return true;
}

// A key for the machine, from the keyboard or the on-screen keypad alike.
function press(e) {
  startSound();
  const key = eventOf(e);
  if (!key) return false;
  if (key.once && e.repeat) return true;
  send(key.event);
  return true;
}

canvas.addEventListener('keydown', (e) => {
  if (pageKey(e)) {
    e.preventDefault();
    return;
  }
  // The browser must not act on the machine's keys (CTRL+S would save the page).
  if (press(e)) e.preventDefault();
});
// With nothing focused, a key starts at the screen: it takes the focus and the key.
document.addEventListener('keydown', (e) => {
  if (e.target !== document.body || e.key === 'Tab' || e.altKey || e.metaKey) return;
  if (['Shift', 'Control', 'Alt', 'Meta', 'CapsLock'].includes(e.key)) return;
  canvas.focus();
  if (press(e)) e.preventDefault();
});
// A click anywhere on the black around the screen also gives it the focus (the keypad and the
// button out of full screen keep their own clicks).
stage.addEventListener('pointerdown', (e) => {
  startSound();
  if (e.target.closest('button')) return;
  e.preventDefault();
  canvas.focus();
});
const startHint = document.getElementById('start');
startHint.addEventListener('click', () => {
  startSound();
  canvas.focus();
});

// Leaving the screen: the focus goes to the page's next control after it (Ctrl+Alt: the visible
// "Leave the screen"; that button: the one after itself).
function nextControl(from) {
  const all = [...document.querySelectorAll('a[href], button, input, select, summary')]
    .filter((e) => e.getClientRects().length > 0 && !e.disabled && e.tabIndex >= 0 && !keypad.contains(e));
  return all.find((e) => from.compareDocumentPosition(e) & Node.DOCUMENT_POSITION_FOLLOWING);
}
function leaveScreen(from = canvas) {
  const next = nextControl(from);
  if (next) next.focus();
  else canvas.blur();
}
const leaveButton = document.getElementById('leave');
leaveButton.addEventListener('click', () => leaveScreen(leaveButton));

// The keypad types as the keyboard does; its buttons leave the focus on the screen.
const keypad = document.getElementById('keypad');
const keypadToggle = document.getElementById('keypad-toggle');
for (const button of keypad.querySelectorAll('button')) {
  button.addEventListener('pointerdown', (e) => e.preventDefault());
  button.addEventListener('click', () => {
    press({ key: button.dataset.key, code: '', altKey: false, ctrlKey: false, metaKey: false, repeat: false });
  });
}
function showKeypad(shown) {
  keypad.classList.toggle('hidden', !shown);
  keypadToggle.setAttribute('aria-expanded', String(shown));
}
keypadToggle.addEventListener('click', () => showKeypad(keypad.classList.contains('hidden')));
if (touchOnly) showKeypad(true);

// Whether the screen has the keys: the page says how to give them to it when it has not.
function showFocus() {
  const focused = document.activeElement === canvas;
  // On a touch screen the keypad types whether the screen has the focus or not.
  startHint.classList.toggle('hidden', focused || !stats.running || touchOnly);
  // The status stays as it is: a line that changed its length on a click would move the
  // controls under the pointer.
}
canvas.addEventListener('focus', showFocus);
canvas.addEventListener('blur', showFocus);

// The text screen's characters, for screen readers, as they change.
const screenText = document.getElementById('screen-text');
let textDue = null;
function readScreenText() {
  if (textDue !== null || !machine) return;
  textDue = setTimeout(() => {
    textDue = null;
    const text = machine.UTF8ToString(machine._web_screen_text()).split('\n')
      .map((row) => row.trim()).filter(Boolean).join('\n');
    if (screenText.textContent !== text) screenText.textContent = text;
  }, 250);
}

// ---- The program's state in words ---------------------------------------------------------------
// The module tells what the program asks and finds (program_web.cpp, Page::tell); the status
// line says what it asks, the result line says the last round's index and category and stays
// until the next round begins. Both are live regions, so a screen reader says them.
// The four categories in English; the program's own names for them, the bounds between them and
// what each field takes come from the module (web_facts), which has them from the program.
const CATEGORIES = { 1: 'underweight', 2: 'normal', 3: 'overweight', 4: 'obese' };
let facts = null;
// The help's numbers and names, filled in from those facts.
function fillFacts() {
  const value = {
    'least-height': facts.least.height, 'least-weight': facts.least.weight,
    ...Object.fromEntries(facts.names.map((name, i) => ['name-' + (i + 1), name])),
    ...Object.fromEntries(facts.bounds.map((bound, i) => ['bound-' + (i + 1), bound])),
  };
  for (const span of document.querySelectorAll('[data-fact]')) span.textContent = String(value[span.dataset.fact]);
}
const resultLine = document.getElementById('result');
const stageResult = document.getElementById('stage-result');
const touch = touchOnly;
// The fields in words: what each is, and its unit.
const FIELDS = { height: ['height', 'centimetres', 'cm'], weight: ['weight', 'kilograms', 'kg'] };
function tell(what) {
  const [kind, ...rest] = what.split(' ');
  if (kind === 'title') {
    statusLine.textContent = 'The title: ' + (touch ? 'tap Enter to start, Q to end.' : 'press Enter to start, a capital Q to end.');
  } else if (kind === 'asks') {
    const [name, units] = FIELDS[rest[0]];
    statusLine.textContent = 'Your ' + name + ' in ' + units + ' (' + facts.least[rest[0]] + ' or more), then Enter.';
  } else if (kind === 'entry') {
    resultLine.textContent = '';
    stageResult.textContent = '';
    stats.result = null;
    fit();
  } else if (kind === 'refused') {
    const [field, ...typed] = rest;
    const [name, , unit] = FIELDS[field];
    const least = facts.least[field];
    const value = typed.join(' ').trim();
    statusLine.textContent = 'The ' + name + ' ' + (value ? value + ' ' + unit + ' ' : '') + 'was refused: the ' +
      name + ' is ' + least + ' ' + unit + ' or more. Type it again.';
  } else if (kind === 'result') {
    const [height, weight, index, category] = rest.map(Number);
    const [english, own] = [CATEGORIES[category], facts.names[category - 1]];
    const words = 'Body-mass index ' + index.toFixed(1) + ': ' + english + ' (' + own + '), for ' +
      height + ' cm and ' + weight + ' kg.';
    resultLine.textContent = words;
    stageResult.textContent = words;
    fit();
    statusLine.textContent = 'The result is marked on the screen.';
    stats.result = { height, weight, index, category, words };
  }
}

// ---- The bell: about 2 kHz for about a tenth of a second -------------------------------------
let audio = null;

// Browsers let a page make sound only after a key or a click on it.
function startSound() {
  if (!audio) {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return;
    audio = new Context();
  }
  if (audio.state === 'suspended') audio.resume();
}

function beep() {
  if (!audio || audio.state !== 'running') return;
  const t = audio.currentTime;
  const tone = audio.createOscillator();
  const gain = audio.createGain();
  tone.type = 'square';
  tone.frequency.value = 2000;
  // Eased in and out so the speaker does not click.
  gain.gain.setValueAtTime(0, t);
  gain.gain.linearRampToValueAtTime(0.15, t + 0.005);
  gain.gain.setValueAtTime(0.15, t + 0.095);
  gain.gain.linearRampToValueAtTime(0, t + 0.1);
  tone.connect(gain).connect(audio.destination);
  tone.start(t);
  tone.stop(t + 0.11);
  stats.tones++;
}

// ---- The screen's size ----------------------------------------------------------------------------
// The largest whole scale of CSS pixels that fits the room the page leaves it, and never less
// than 1 on a desktop (the page scrolls instead); on a touch screen narrower than the machine's
// 640 pixels it is scaled smoothly to the room, the keypad under or beside it. "fill" fills the
// room at any scale, smoothly. At 4:3 the 400 rows are shown as 480. Both choices are kept for
// the next visit.
const aspect = document.getElementById('aspect');
const fitWindow = document.getElementById('fit');
const CHOICES = 'bmicheck-screen';
try {
  const kept = JSON.parse(localStorage.getItem(CHOICES) || '{}');
  aspect.checked = kept.aspect === true;
  fitWindow.checked = kept.fill === true;
} catch {
  // Nothing kept, or no storage: the defaults.
}
function keepChoices() {
  try {
    localStorage.setItem(CHOICES, JSON.stringify({ aspect: aspect.checked, fill: fitWindow.checked }));
  } catch {
    // No storage here: the choice lasts for the visit.
  }
}
function fit() {
  const full = document.fullscreenElement === stage;
  let around = 0;
  if (!full) {
    for (const part of document.body.children) {
      if (part !== stage && getComputedStyle(part).position !== 'absolute') around += part.offsetHeight;
    }
  }
  let w = full ? stage.clientWidth : document.documentElement.clientWidth;
  // What the bars leave of the window's height; when they take most of it, the screen has the
  // window's height and the bars are scrolled to.
  let h = full ? stage.clientHeight : window.innerHeight - around;
  if (h < window.innerHeight / 2) h = window.innerHeight;
  if (!keypad.classList.contains('hidden')) {
    // The keypad sits beside the screen when the stage lays them out in a row, else under it.
    const gap = 8;
    if (getComputedStyle(stage).flexDirection === 'row') w -= keypad.offsetWidth + gap;
    else h -= keypad.offsetHeight + gap;
  }
  if (full && stageResult.offsetHeight > 0) h -= stageResult.offsetHeight + 8;
  w -= 4;  // the stage's own edges
  h -= 4;
  const rows = aspect.checked ? 480 : 400;
  const room = Math.min(w / canvas.width, h / rows);
  const smooth = fitWindow.checked || (room < 1 && touchOnly);
  const scale = smooth ? room : Math.max(1, Math.floor(room));
  canvas.classList.toggle('smooth', smooth);
  canvas.classList.toggle('crisp', !smooth);
  canvas.style.width = canvas.width * scale + 'px';
  canvas.style.height = rows * scale + 'px';
  stats.scale = scale;
  fittedRatio = window.devicePixelRatio || 1;
}
let fittedRatio = 0;
window.addEventListener('resize', fit);
// The bars around the screen change their height as they wrap, or as the help unfolds.
const around = new ResizeObserver(() => fit());
for (const part of document.body.children) if (part !== stage) around.observe(part);
around.observe(keypad);
document.addEventListener('fullscreenchange', () => {
  document.getElementById('leave-full').classList.toggle('hidden', document.fullscreenElement !== stage);
  fit();
});
for (const choice of [aspect, fitWindow]) {
  choice.addEventListener('change', () => {
    keepChoices();
    fit();
  });
}

// ---- Buttons -----------------------------------------------------------------------------------
let shots = 0;
document.getElementById('shot').addEventListener('click', () => {
  const name = 'bmicheck-' + String(++shots).padStart(4, '0') + '.png';
  canvas.toBlob((blob) => saveBlob(blob, name), 'image/png');
});
function toggleFullScreen() {
  (document.fullscreenElement ? document.exitFullscreen() : stage.requestFullscreen()).catch(() => {});
  canvas.focus();
}
document.getElementById('full').addEventListener('click', toggleFullScreen);
document.getElementById('leave-full').addEventListener('click', () => {
  document.exitFullscreen().catch(() => {});
});
againButton.addEventListener('click', () => run());


// ---- The run -----------------------------------------------------------------------------------
let machine = null;

async function run() {
  againButton.classList.add('hidden');
  events.length = 0;
  stats.running = true;
  stats.exitCode = null;
  stats.runs++;
  statusLine.textContent = 'Starting.';
  resultLine.textContent = '';
  stats.result = null;
  showFocus();
  const code = await machine.ccall('web_run', 'number', [], [], { async: true });
  stats.running = false;
  stats.exitCode = code;
  statusLine.textContent = code === 0 ? 'The program has ended.' : 'The program has ended (exit code ' + code + ').';
  showFocus();
  againButton.classList.remove('hidden');
  againButton.focus();
}

async function start() {
  machine = await createBmicheck();
  machine.bmicheck = bridge;
  facts = JSON.parse(machine.UTF8ToString(machine._web_facts()));
  fillFacts();
  for (const name of ['VOSK.001', 'VOSK.002']) {
    const response = await fetch(name);
    if (!response.ok) throw new Error(name + ' could not be loaded (' + response.status + ')');
    const bytes = new Uint8Array(await response.arrayBuffer());
    const at = machine._malloc(bytes.length);
    machine.HEAPU8.set(bytes, at);
    machine.ccall('web_serve_file', null, ['string', 'number', 'number'], [name, at, bytes.length]);
    machine._free(at);
  }
  fit();
  run();
}

start().catch((e) => {
  statusLine.textContent = 'The program could not start: ' + e.message;
  statusLine.classList.add('error');
});
