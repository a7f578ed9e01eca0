// Downloads for both pages. The browser drops a download that a page starts while its last
// one is still starting (six of fifteen saves asked for quickly were lost), so they go one at a
// time, a moment apart. Each object URL lives until its download has surely read it.
const GAP_MS = 250;
let last = Promise.resolve();

export function saveBlob(blob, name) {
  last = last.then(() => new Promise((done) => {
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    setTimeout(done, GAP_MS);
  }));
  return last;
}
