// The program page: runs bmicheck on the emulated machine and is its screen, keyboard and bell.
import createBmicheck from './bmicheck.js';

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

canvas.addEventListener('keydown', (e) => {
  startSound();
  const key = eventOf(e);
  if (!key) return;
  // The browser must not act on the machine's keys (CTRL+S would save the page).
  e.preventDefault();
  if (key.once && e.repeat) return;
  send(key.event);
});
canvas.addEventListener('pointerdown', () => {
  startSound();
  canvas.focus();
});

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

// ---- The screen's size: the largest whole scale of device pixels that fits -------------------
function fit() {
  const ratio = window.devicePixelRatio || 1;
  const w = stage.clientWidth * ratio;
  const h = stage.clientHeight * ratio;
  let scale = Math.floor(Math.min(w / canvas.width, h / canvas.height));
  if (scale < 1) scale = Math.min(w / canvas.width, h / canvas.height);  // smaller than the frame
  canvas.style.width = (canvas.width * scale) / ratio + 'px';
  canvas.style.height = (canvas.height * scale) / ratio + 'px';
}
new ResizeObserver(fit).observe(stage);
window.addEventListener('resize', fit);

// ---- Buttons -----------------------------------------------------------------------------------
let shots = 0;
document.getElementById('shot').addEventListener('click', () => {
  canvas.toBlob((blob) => {
    shots++;
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = 'bmicheck-' + String(shots).padStart(4, '0') + '.png';
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }, 'image/png');
  canvas.focus();
});
document.getElementById('full').addEventListener('click', () => {
  (document.fullscreenElement ? document.exitFullscreen() : stage.requestFullscreen()).catch(() => {});
  canvas.focus();
});
againButton.addEventListener('click', () => run());

if (matchMedia('(pointer: coarse)').matches && !matchMedia('(any-pointer: fine)').matches) {
  document.getElementById('touch').classList.remove('hidden');
}

// ---- The run -----------------------------------------------------------------------------------
let machine = null;

async function run() {
  againButton.classList.add('hidden');
  events.length = 0;
  stats.running = true;
  stats.exitCode = null;
  stats.runs++;
  statusLine.textContent = 'Running. Click the screen, then type.';
  canvas.focus();
  const code = await machine.ccall('web_run', 'number', [], [], { async: true });
  stats.running = false;
  stats.exitCode = code;
  statusLine.textContent = 'The program has ended with exit code ' + code + '.';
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
