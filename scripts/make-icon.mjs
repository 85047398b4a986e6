// Draws the Keyloft icon (stylised piano keys on a rounded tile) as RGBA PNG.
// Usage: node scripts/make-icon.mjs SIZE OUT.png  (or --raw for bare RGBA bytes)
import { deflateSync } from 'node:zlib';
import { writeFileSync } from 'node:fs';

const [size, out, mode] = [Number(process.argv[2]), process.argv[3], process.argv[4]];
const px = Buffer.alloc(size * size * 4);
const radius = size * 0.18;
for (let y = 0; y < size; y++) {
  for (let x = 0; x < size; x++) {
    const i = (y * size + x) * 4;
    // Rounded tile; corners stay opaque dark so the icon is fully opaque.
    const cx = Math.min(Math.max(x, radius), size - 1 - radius);
    const cy = Math.min(Math.max(y, radius), size - 1 - radius);
    const inside = Math.hypot(x - cx, y - cy) <= radius;
    let c = inside ? [37, 99, 235] : [17, 24, 39];
    const top = size * 0.22,
      bottom = size * 0.8,
      left = size * 0.16,
      right = size * 0.84;
    if (inside && y >= top && y < bottom && x >= left && x < right) {
      const keyW = (right - left) / 4;
      const k = Math.floor((x - left) / keyW);
      const edge = x - left - k * keyW < Math.max(1, size / 64);
      c = edge ? [148, 163, 184] : [248, 250, 252];
      const bx = (x - left) / keyW;
      const black = y < top + (bottom - top) * 0.6 && [1, 2, 3].some((b) => Math.abs(bx - b) < 0.28);
      if (black) c = [15, 23, 42];
    }
    px[i] = c[0];
    px[i + 1] = c[1];
    px[i + 2] = c[2];
    px[i + 3] = 255;
  }
}
if (mode === '--raw') {
  writeFileSync(out, px);
} else {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const c = Buffer.alloc(4);
    c.writeUInt32BE(crc(td));
    return Buffer.concat([len, td, c]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  ihdr[10] = 0;
  ihdr[11] = 0;
  ihdr[12] = 0;
  const rows = [];
  for (let y = 0; y < size; y++) rows.push(Buffer.from([0]), px.subarray(y * size * 4, (y + 1) * size * 4));
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(Buffer.concat(rows), { level: 9 })),
    chunk('IEND', Buffer.alloc(0))
  ]);
  writeFileSync(out, png);
}
