// What both pages share of their place in the browser: whether the visitor has only a touch
// screen (the pages then speak of taps and show no keyboard help), and the site kept for offline
// use through its service worker (sw.js, written by the build with the site's version), with a
// word to the visitor once it is kept and when a new build is waiting.
import { BUILD } from './build.js';

export { BUILD };
export const touchOnly = matchMedia('(pointer: coarse)').matches && !matchMedia('(any-pointer: fine)').matches;
document.body.classList.toggle('touch', touchOnly);

const note = document.getElementById('site-note');
const reloadButton = document.getElementById('reload');
function say(text, reload = null) {
  if (!note) return;
  note.textContent = text;
  note.classList.remove('hidden');
  if (reloadButton && reload) {
    reloadButton.classList.remove('hidden');
    reloadButton.onclick = reload;
  }
}

// A new version is ready: the page goes on with its own build until the visitor reloads. The
// reload lets the waiting worker take over first, so that the reloaded page is wholly the new
// build.
let updating = false;
function newVersion(waiting) {
  window.siteUpdateReady = true;
  say('A new version is ready - reload to use it.', () => {
    if (!waiting) {
      location.reload();
      return;
    }
    updating = true;
    waiting.postMessage('take over');
  });
}
export function otherBuild() {
  navigator.serviceWorker?.getRegistration().then((r) => newVersion(r && r.waiting), () => newVersion(null));
  if (!('serviceWorker' in navigator)) newVersion(null);
}

export const offline = 'serviceWorker' in navigator
  ? navigator.serviceWorker.register('sw.js').then((registration) => {
    navigator.serviceWorker.addEventListener('controllerchange', () => {
      if (updating) location.reload();
    });
    const watch = (worker) => worker.addEventListener('statechange', () => {
      if (worker.state === 'installed' && navigator.serviceWorker.controller) newVersion(worker);
    });
    if (registration.waiting && navigator.serviceWorker.controller) newVersion(registration.waiting);
    if (registration.installing) watch(registration.installing);
    registration.addEventListener('updatefound', () => watch(registration.installing));
    navigator.serviceWorker.ready.then(() => {
      if (!window.siteUpdateReady) say('Ready offline.');
      window.siteReadyOffline = true;
    });
    // Each visit asks whether the site has changed; offline, the question simply fails.
    return registration.update().catch(() => {});
  }, (e) => console.warn('the site is not kept for offline use: ' + e.message))
  : Promise.resolve();
