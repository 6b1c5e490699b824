// Draws the ZVK brand image (622 x 618, 8-bit RGBA) and writes public/icon.png.
// Usage: node scripts/make-icon.mjs [output]
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const W = 622;
const H = 618;
const out = process.argv[2] ?? new URL('../public/icon.png', import.meta.url);

const px = new Float64Array(W * H * 4);

function blend(i, r, g, b, a) {
  const o = i * 4;
  const da = px[o + 3];
  const oa = a + da * (1 - a);
  if (oa <= 0) return;
  px[o] = (r * a + px[o] * da * (1 - a)) / oa;
  px[o + 1] = (g * a + px[o + 1] * da * (1 - a)) / oa;
  px[o + 2] = (b * a + px[o + 2] * da * (1 - a)) / oa;
  px[o + 3] = oa;
}

// Signed distance to a rounded rectangle centred in the image.
function roundedRectDist(x, y, hw, hh, r) {
  const qx = Math.abs(x - W / 2) - (hw - r);
  const qy = Math.abs(y - H / 2) - (hh - r);
  const ox = Math.max(qx, 0);
  const oy = Math.max(qy, 0);
  return Math.hypot(ox, oy) + Math.min(Math.max(qx, qy), 0) - r;
}

function segDist(x, y, ax, ay, bx, by) {
  const dx = bx - ax;
  const dy = by - ay;
  const t = Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(x - (ax + t * dx), y - (ay + t * dy));
}

const cov = (d) => Math.max(0, Math.min(1, 0.5 - d)); // one-pixel anti-aliasing

// The "Z" of the mark: two bars and a diagonal, with a small sound wave after it.
const stroke = 26;
const zx0 = 180,
  zx1 = 380,
  zy0 = 190,
  zy1 = 428;
const strokes = [
  [zx0, zy0, zx1, zy0],
  [zx1, zy0, zx0, zy1],
  [zx0, zy1, zx1, zy1],
];

for (let y = 0; y < H; y += 1) {
  for (let x = 0; x < W; x += 1) {
    const i = y * W + x;
    const cx = x + 0.5;
    const cy = y + 0.5;
    const bg = cov(roundedRectDist(cx, cy, 300, 298, 120));
    if (bg > 0) {
      // Radial purple: light at the upper left, deep at the lower right.
      const t = Math.min(1, Math.hypot(cx - 150, cy - 120) / 640);
      const r = 192 + (48 - 192) * t;
      const g = 132 + (22 - 132) * t;
      const b = 252 + (88 - 252) * t;
      blend(i, r, g, b, bg);
    }
    let d = Infinity;
    for (const [ax, ay, bx, by] of strokes) d = Math.min(d, segDist(cx, cy, ax, ay, bx, by) - stroke);
    const wave = [
      [430, 250, 430, 368],
      [478, 280, 478, 338],
    ];
    for (const [ax, ay, bx, by] of wave) d = Math.min(d, segDist(cx, cy, ax, ay, bx, by) - 15);
    const fg = cov(d) * bg;
    if (fg > 0) blend(i, 255, 255, 255, fg);
  }
}

function crc32(buf) {
  let c;
  let crc = 0xffffffff;
  for (let n = 0; n < buf.length; n += 1) {
    c = (crc ^ buf[n]) & 0xff;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

const raw = Buffer.alloc((W * 4 + 1) * H);
for (let y = 0; y < H; y += 1) {
  raw[y * (W * 4 + 1)] = 0; // filter: none
  for (let x = 0; x < W; x += 1) {
    const o = (y * W + x) * 4;
    const a = px[o + 3];
    const p = y * (W * 4 + 1) + 1 + x * 4;
    raw[p] = Math.round(px[o]);
    raw[p + 1] = Math.round(px[o + 1]);
    raw[p + 2] = Math.round(px[o + 2]);
    raw[p + 3] = Math.round(a * 255);
  }
}

const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(W, 0);
ihdr.writeUInt32BE(H, 4);
ihdr[8] = 8; // bit depth
ihdr[9] = 6; // RGBA
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', ihdr),
  chunk('IDAT', deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);
writeFileSync(out, png);
