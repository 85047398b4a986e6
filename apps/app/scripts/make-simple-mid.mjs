// Writes static/fixtures/simple.mid: the five-note demo piece (C4 D4 E4 F4 G4, one per beat).
// Run once by hand; the file is committed.
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const u16 = (n) => [(n >> 8) & 0xff, n & 0xff];
const u32 = (n) => [(n >>> 24) & 0xff, (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff];
const vlq = (n) => {
  const out = [n & 0x7f];
  while ((n >>= 7)) out.unshift((n & 0x7f) | 0x80);
  return out;
};
const chunk = (type, body) => [...Buffer.from(type, 'latin1'), ...u32(body.length), ...body];
const name = Buffer.from('Simple Scale', 'latin1');

const conductor = [
  0x00,
  0xff,
  0x03,
  name.length,
  ...name,
  0x00,
  0xff,
  0x51,
  0x03,
  0x07,
  0xa1,
  0x20, // 500000 us per quarter
  0x00,
  0xff,
  0x2f,
  0x00
];
const melody = [0x00, 0xff, 0x03, 0x00, 0x00, 0xc0, 0x00];
[60, 62, 64, 65, 67].forEach((note, i) => {
  melody.push(...vlq(i === 0 ? 0 : 96), 0x90, note, 101);
  melody.push(...vlq(384), 0x80, note, 0);
});
melody.push(0x00, 0xff, 0x2f, 0x00);

const bytes = Buffer.from([
  ...chunk('MThd', [...u16(1), ...u16(2), ...u16(480)]),
  ...chunk('MTrk', conductor),
  ...chunk('MTrk', melody)
]);
if (bytes.length !== 113) throw new Error(`expected 113 bytes, built ${bytes.length}`);
writeFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'static', 'fixtures', 'simple.mid'), bytes);
