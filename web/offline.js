// Both pages keep the site for offline use through its service worker (sw.js, written by the
// build with the site's version), where the browser has service workers and the page is served
// from a secure origin.
export const offline = 'serviceWorker' in navigator
  ? navigator.serviceWorker.register('sw.js').catch((e) => {
    console.warn('the site is not kept for offline use: ' + e.message);
  })
  : Promise.resolve();
