// The site offline: every file of the site is kept in a cache named by the build's version, so
// a reload and the link between the two pages work without the network once the site has been
// visited. A new build (another version) fills a new cache and waits: the pages open go on with
// the build they started with until the visitor reloads (the page then says "take over"); only
// then is the old cache dropped.
const VERSION = '@VERSION@';
const FILES = '@FILES@';
const CACHE = 'bmicheck-' + VERSION;

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES.map((f) => new Request(f, { cache: 'reload' })))));
});

self.addEventListener('message', (event) => {
  if (event.data === 'take over') self.skipWaiting();
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => n.startsWith('bmicheck-') && n !== CACHE).map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

// The site's own files from the cache (the folder's address is its index.html); anything else
// from the network as usual.
self.addEventListener('fetch', (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== 'GET' || url.origin !== self.location.origin) return;
  const scope = new URL(self.registration.scope);
  const path = url.pathname === scope.pathname ? scope.pathname + 'index.html' : url.pathname;
  // Looked up by name, not opened: an old worker still at work after a new one has dropped its
  // cache must not make that cache again.
  event.respondWith(caches.match(path, { cacheName: CACHE, ignoreSearch: true })
    .then((found) => found || fetch(event.request)));
});
