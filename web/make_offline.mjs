// Writes the site's service worker and web app manifest, once every other file of the site is
// built: node make_offline.mjs SITE SOURCE ICONS
//   SITE    the built site (its files are listed, and their contents give the version)
//   SOURCE  web/ (service_worker.js and manifest.webmanifest)
//   ICONS   the folder of the launcher icons bmicheck-192.png and bmicheck-512.png; without
//           them the manifest has no icons (the site then works offline but is not installable)
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [site, source, icons] = process.argv.slice(2);
const manifest = JSON.parse(readFileSync(join(source, 'manifest.webmanifest'), 'utf8'));
manifest.icons = [];
for (const size of [192, 512]) {
  const icon = join(icons, 'bmicheck-' + size + '.png');
  if (!existsSync(icon)) {
    console.log('make_offline: no ' + icon + ' (the native build\'s bmicheck_icons makes it): the manifest has no icon of ' + size);
    continue;
  }
  copyFileSync(icon, join(site, 'icon-' + size + '.png'));
  manifest.icons.push({ src: 'icon-' + size + '.png', sizes: size + 'x' + size, type: 'image/png', purpose: 'any' });
}
writeFileSync(join(site, 'manifest.webmanifest'), JSON.stringify(manifest, null, 2) + '\n');

// The version is of every other file; build.js gives it to the pages and the picture worker, so
// that a page never works with a worker of another build.
const files = readdirSync(site).filter((f) => f !== 'sw.js' && f !== 'build.js').sort();
const hash = createHash('sha256');
for (const file of files) hash.update(file + '\0').update(readFileSync(join(site, file)));
const version = hash.digest('hex').slice(0, 16);
writeFileSync(join(site, 'build.js'), '// The site\'s build, written by make_offline.mjs.\nexport const BUILD = ' + JSON.stringify(version) + ';\n');
const worker = readFileSync(join(source, 'service_worker.js'), 'utf8')
  .replace("'@VERSION@'", JSON.stringify(version))
  .replace("'@FILES@'", JSON.stringify([...files, 'build.js'].sort()));
writeFileSync(join(site, 'sw.js'), worker);
