// The program page: runs bmicheck on the emulated machine and is its screen, keyboard and bell.
import createBmicheck from './bmicheck.js';
import './offline.js';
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
    document.getElementById('shot').focus();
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
// A click anywhere on the black around the screen also gives it the focus.
stage.addEventListener('pointerdown', (e) => {
  startSound();
  e.preventDefault();
  canvas.focus();
});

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

// Whether the screen has the keys: the page says how to give them to it when it has not.
const startHint = document.getElementById('start');
function showFocus() {
  const focused = document.activeElement === canvas;
  startHint.classList.toggle('hidden', focused || !stats.running);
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
// The largest whole scale of device pixels that fits what the page leaves, and never less than
// 1 (the page scrolls instead): each machine pixel is then a whole square of device pixels.
// "fit" fills the space at any scale, smoothly. At 4:3 the 400 rows are shown as 480.
const aspect = document.getElementById('aspect');
const fitWindow = document.getElementById('fit');
function fit() {
  const ratio = window.devicePixelRatio || 1;
  let around = 0;
  for (const part of document.body.children) if (part !== stage) around += part.offsetHeight;
  const w = document.documentElement.clientWidth * ratio;
  // What the bars leave of the window's height; when they take most of it, the screen has the
  // window's height and the bars are scrolled to.
  let left = document.fullscreenElement === stage ? stage.clientHeight : window.innerHeight - around;
  if (left < window.innerHeight / 2) left = window.innerHeight;
  const h = left * ratio;
  const rows = aspect.checked ? 480 : 400;
  const room = Math.min(w / canvas.width, h / rows);
  const scale = fitWindow.checked ? room : Math.max(1, Math.floor(room));
  canvas.classList.toggle('smooth', !Number.isInteger(scale) && fitWindow.checked);
  canvas.classList.toggle('crisp', !canvas.classList.contains('smooth'));
  canvas.style.width = (canvas.width * scale) / ratio + 'px';
  canvas.style.height = (rows * scale) / ratio + 'px';
  stats.scale = scale;
  fittedRatio = ratio;
}
let fittedRatio = 0;
window.addEventListener('resize', fit);
// The bars around the screen change their height as they wrap, or as the keypad shows.
const around = new ResizeObserver(() => fit());
for (const part of document.body.children) if (part !== stage) around.observe(part);
document.addEventListener('fullscreenchange', fit);
aspect.addEventListener('change', fit);
fitWindow.addEventListener('change', fit);
// A change of the pixel ratio alone (the window moved to another monitor, the page zoomed):
// the stage's size in device pixels changes, where no resize may be told.
try {
  new ResizeObserver(() => fit()).observe(stage, { box: 'device-pixel-content-box' });
} catch {
  // Not known to this browser: the media query below tells it.
}
function watchRatio() {
  matchMedia('(resolution: ' + (window.devicePixelRatio || 1) + 'dppx)')
    .addEventListener('change', () => {
      fit();
      watchRatio();
    }, { once: true });
}
watchRatio();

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
againButton.addEventListener('click', () => run());

if (matchMedia('(pointer: coarse)').matches && !matchMedia('(any-pointer: fine)').matches) showKeypad(true);

// ---- The run -----------------------------------------------------------------------------------
let machine = null;

async function run() {
  againButton.classList.add('hidden');
  events.length = 0;
  stats.running = true;
  stats.exitCode = null;
  stats.runs++;
  statusLine.textContent = 'Running.';
  canvas.focus();
  showFocus();
  const code = await machine.ccall('web_run', 'number', [], [], { async: true });
  stats.running = false;
  stats.exitCode = code;
  statusLine.textContent = 'The program has ended with exit code ' + code + '.';
  showFocus();
  againButton.classList.remove('hidden');
  againButton.focus();
}

async function start() {
  machine = await createBmicheck();
  machine.bmicheck = bridge;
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
