// Both pages keep the site for offline use through its service worker (sw.js, written by the
// build with the site's version), where the browser has service workers and the page is served
// from a secure origin. Each visit also asks whether the site has changed (a new build's worker
// then keeps the new files and drops the old); offline, the question simply fails.
export const offline = 'serviceWorker' in navigator
  ? navigator.serviceWorker.register('sw.js').then(
    (registration) => registration.update().catch(() => {}),
    (e) => console.warn('the site is not kept for offline use: ' + e.message))
  : Promise.resolve();
