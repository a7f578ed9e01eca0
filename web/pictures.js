// What the picture page and its worker both know of pictures: the name pitool knows a file by,
// the sizes a picture is fitted to, and a picture's size read from its header. (pitool's own
// facts, its colour levels and the 200-line display's aspect, come from its module: see
// pitool_worker.js.)

// The name a visitor's file is given to pitool by, and so the one its messages begin with: a
// name that a path would take apart is made plain; "-" would be standard input, so it is given
// as "./-", as a shell user would type it.
export function localName(name) {
  const plain = String(name).replace(/[/\0]/g, '_');
  if (plain === '' || plain === '.' || plain === '..') return 'picture';
  return plain === '-' ? './-' : plain;
}

// The sizes a picture larger than the machine's screen is fitted to, keeping its proportions.
// lines200: drawn for the 200-line display, half as many lines, each shown twice as tall.
export const FIT_SIZES = {
  screen: { width: 640, height: 400, lines200: false, label: '640 × 400, the screen' },
  lines200: { width: 640, height: 400, lines200: true, label: '640 × 200 for the 200-line display' },
  large: { width: 1280, height: 800, lines200: false, label: '1,280 × 800' },
  wide: { width: 1280, height: Infinity, lines200: false, label: '1,280 wide' },
};

// The size of a picture fitted into the box of fit, never enlarged; lines200 halves its lines.
export function fittedSize(width, height, fit) {
  const scale = Math.min(1, fit.width / width, fit.height / height);
  const w = Math.max(1, Math.round(width * scale));
  const h = Math.max(1, Math.round(height * scale));
  return { width: w, height: fit.lines200 ? Math.max(1, Math.round(h / 2)) : h };
}

// The picture's format and size from the first bytes of its file (PNG, GIF, BMP, JPEG, WebP),
// before anything is decoded; null when the header says nothing the page knows.
export function pictureSize(bytes) {
  const b = bytes;
  const u16be = (at) => (b[at] << 8) | b[at + 1];
  const u16le = (at) => b[at] | (b[at + 1] << 8);
  const u32be = (at) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
  const i32le = (at) => b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24);
  const ascii = (at, n) => String.fromCharCode(...b.subarray(at, at + n));
  if (b.length >= 26 && u32be(0) === 0x89504e47 && ascii(12, 4) === 'IHDR') {
    return { format: 'PNG', width: u32be(16), height: u32be(20), paletted: b[25] === 3 };
  }
  if (b.length >= 10 && /^GIF8[79]a$/.test(ascii(0, 6))) {
    return { format: 'GIF', width: u16le(6), height: u16le(8) };
  }
  if (b.length >= 26 && ascii(0, 2) === 'BM') {
    return { format: 'BMP', width: Math.abs(i32le(18)), height: Math.abs(i32le(22)) };
  }
  if (b.length >= 30 && ascii(0, 4) === 'RIFF' && ascii(8, 4) === 'WEBP') {
    const kind = ascii(12, 4);
    if (kind === 'VP8 ') return { format: 'WebP', width: u16le(26) & 0x3fff, height: u16le(28) & 0x3fff };
    if (kind === 'VP8L') {
      const bits = b[21] | (b[22] << 8) | (b[23] << 16) | (b[24] << 24);
      return { format: 'WebP', width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
    }
    if (kind === 'VP8X') {
      return {
        format: 'WebP',
        width: 1 + (b[24] | (b[25] << 8) | (b[26] << 16)),
        height: 1 + (b[27] | (b[28] << 8) | (b[29] << 16)),
      };
    }
    return null;
  }
  if (b.length >= 4 && b[0] === 0xff && b[1] === 0xd8) {
    // The markers up to the first frame header (SOF0-SOF15 but DHT, JPG and DAC).
    let at = 2;
    while (at + 9 <= b.length) {
      if (b[at] !== 0xff) return null;
      const marker = b[at + 1];
      if (marker === 0xff) {
        at++;
        continue;
      }
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
        return { format: 'JPEG', width: u16be(at + 7), height: u16be(at + 5) };
      }
      if (marker === 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) {
        at += 2;
        continue;
      }
      at += 2 + u16be(at + 2);
    }
  }
  return null;
}
