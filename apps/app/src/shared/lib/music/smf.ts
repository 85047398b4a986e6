// Standard MIDI File container: a strict event reader and a plain writer.
//
// The reader checks every length against the bytes it was given, so a cut or
// corrupt file fails with a clear message instead of yielding half-read events.

export class MidiFormatError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'MidiFormatError';
  }
}

export interface SmfNoteEvent {
  tick: number;
  channel: number;
  key: number;
  /** 0 for a note-off (or a note-on with velocity 0). */
  velocity: number;
  on: boolean;
}

export interface SmfTempoEvent {
  tick: number;
  microsPerQuarter: number;
}

export interface SmfTimeSignatureEvent {
  tick: number;
  numerator: number;
  denominator: number;
}

export interface SmfTrack {
  /** Note-ons and note-offs in file order. */
  notes: SmfNoteEvent[];
  tempos: SmfTempoEvent[];
  timeSignatures: SmfTimeSignatureEvent[];
  /** Every track-name text, in file order. */
  names: string[];
}

export interface SmfFile {
  format: number;
  ppq: number;
  tracks: SmfTrack[];
}

export type MidiBytes = Uint8Array | ArrayBuffer | ArrayLike<number>;

function toBytes(input: MidiBytes): Uint8Array {
  if (input instanceof Uint8Array) return input;
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  if (ArrayBuffer.isView(input)) {
    return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  }
  if (input && typeof (input as ArrayLike<number>).length === 'number') {
    return Uint8Array.from(input as ArrayLike<number>);
  }
  throw new MidiFormatError('Not a MIDI file: no bytes');
}

function chunkId(b: Uint8Array, at: number): string {
  return String.fromCharCode(b[at], b[at + 1], b[at + 2], b[at + 3]);
}

function u32(b: Uint8Array, at: number): number {
  return ((b[at] << 24) >>> 0) + (b[at + 1] << 16) + (b[at + 2] << 8) + b[at + 3];
}

const utf8 = new TextDecoder('utf-8', { fatal: true });

// Names are usually ASCII; accept UTF-8 when the bytes are valid UTF-8 and fall
// back to Latin-1 so that older files still show something readable.
function decodeText(b: Uint8Array): string {
  try {
    return utf8.decode(b);
  } catch {
    let s = '';
    for (let i = 0; i < b.length; i++) s += String.fromCharCode(b[i]);
    return s;
  }
}

// Meta events whose data length is fixed; any other length means a corrupt file.
const META_LENGTHS: Record<number, number[]> = {
  0x00: [0, 2],
  0x20: [1],
  0x21: [1],
  0x2f: [0],
  0x51: [3],
  0x54: [5],
  0x58: [4, 2],
  0x59: [2]
};

function readTrack(b: Uint8Array, start: number, end: number, index: number): SmfTrack {
  const track: SmfTrack = { notes: [], tempos: [], timeSignatures: [], names: [] };
  let pos = start;
  let tick = 0;
  let running = -1;
  const cut = (): never => {
    throw new MidiFormatError(`Truncated MIDI track ${index + 1}`);
  };
  const varInt = (): number => {
    let value = 0;
    for (let n = 0; n < 4; n++) {
      if (pos >= end) cut();
      const byte = b[pos++];
      value = value * 128 + (byte & 0x7f);
      if ((byte & 0x80) === 0) return value;
    }
    throw new MidiFormatError(`Bad variable-length number in MIDI track ${index + 1}`);
  };
  const dataByte = (): number => {
    if (pos >= end) cut();
    const v = b[pos++];
    if (v & 0x80) throw new MidiFormatError(`Bad data byte in MIDI track ${index + 1}`);
    return v;
  };

  while (pos < end) {
    tick += varInt();
    if (pos >= end) cut();
    let status = b[pos];
    if (status & 0x80) {
      pos++;
    } else {
      if (running < 0) {
        throw new MidiFormatError(`Data byte before any status byte in MIDI track ${index + 1}`);
      }
      status = running;
    }

    if (status === 0xff) {
      if (pos >= end) cut();
      const type = b[pos++];
      const length = varInt();
      if (pos + length > end) cut();
      const fixed = META_LENGTHS[type];
      if (fixed && !fixed.includes(length)) {
        throw new MidiFormatError(
          `Meta event 0x${type.toString(16)} has a wrong length ${length} in MIDI track ${index + 1}`
        );
      }
      const data = b.subarray(pos, pos + length);
      pos += length;
      if (type === 0x2f) break;
      if (type === 0x03) {
        track.names.push(decodeText(data));
      } else if (type === 0x51) {
        const micros = (data[0] << 16) | (data[1] << 8) | data[2];
        if (micros === 0) throw new MidiFormatError(`Zero tempo in MIDI track ${index + 1}`);
        track.tempos.push({ tick, microsPerQuarter: micros });
      } else if (type === 0x58) {
        track.timeSignatures.push({ tick, numerator: data[0], denominator: 2 ** data[1] });
      }
      continue;
    }
    if (status === 0xf0 || status === 0xf7) {
      const length = varInt();
      if (pos + length > end) cut();
      pos += length;
      continue;
    }
    if (status >= 0xf0) {
      throw new MidiFormatError(
        `Unexpected status byte 0x${status.toString(16)} in MIDI track ${index + 1}`
      );
    }

    running = status;
    const kind = status & 0xf0;
    const channel = status & 0x0f;
    const first = dataByte();
    if (kind === 0xc0 || kind === 0xd0) continue;
    const second = dataByte();
    if (kind === 0x90 || kind === 0x80) {
      const on = kind === 0x90 && second > 0;
      track.notes.push({ tick, channel, key: first, velocity: on ? second : 0, on });
    }
  }
  return track;
}

/** Reads the header and every track; throws MidiFormatError on anything malformed. */
export function readSmf(input: MidiBytes): SmfFile {
  const b = toBytes(input);
  if (b.length < 14 || chunkId(b, 0) !== 'MThd') {
    throw new MidiFormatError('Not a MIDI file: missing MThd header');
  }
  const headerLength = u32(b, 4);
  if (headerLength < 6 || 8 + headerLength > b.length) {
    throw new MidiFormatError('Not a MIDI file: bad header length');
  }
  const format = (b[8] << 8) | b[9];
  const trackCount = (b[10] << 8) | b[11];
  const division = (b[12] << 8) | b[13];
  if (division & 0x8000) {
    throw new MidiFormatError('MIDI files with SMPTE time division are not supported');
  }
  if (division === 0) throw new MidiFormatError('MIDI file has zero ticks per quarter note');

  const tracks: SmfTrack[] = [];
  let pos = 8 + headerLength;
  for (let i = 0; i < trackCount; i++) {
    if (pos + 8 > b.length) {
      throw new MidiFormatError(`Truncated MIDI file: track ${i + 1} of ${trackCount} is missing`);
    }
    const id = chunkId(b, pos);
    if (id !== 'MTrk') {
      throw new MidiFormatError(`Bad MIDI chunk: expected MTrk, got ${JSON.stringify(id)}`);
    }
    const length = u32(b, pos + 4);
    const start = pos + 8;
    if (start + length > b.length) {
      throw new MidiFormatError(`Truncated MIDI file: track ${i + 1} is cut short`);
    }
    tracks.push(readTrack(b, start, start + length, i));
    pos = start + length;
  }
  return { format, ppq: division, tracks };
}

// ---------------------------------------------------------------------------
// Writing

export type SmfOutEvent =
  | { tick: number; kind: 'name'; text: string }
  | { tick: number; kind: 'program'; channel: number; program: number }
  | { tick: number; kind: 'on' | 'off'; channel: number; key: number; velocity: number }
  | { tick: number; kind: 'cc'; channel: number; controller: number; value: number };

class ByteSink {
  bytes: number[] = [];
  u8(v: number) {
    this.bytes.push(v & 0xff);
  }
  u16(v: number) {
    this.u8(v >> 8);
    this.u8(v);
  }
  u32(v: number) {
    this.u8(v >>> 24);
    this.u8(v >>> 16);
    this.u8(v >>> 8);
    this.u8(v);
  }
  varInt(v: number) {
    let value = Math.max(0, Math.floor(v)) & 0x0fffffff;
    const stack = [value & 0x7f];
    value = Math.floor(value / 128);
    while (value > 0) {
      stack.push((value & 0x7f) | 0x80);
      value = Math.floor(value / 128);
    }
    for (let i = stack.length - 1; i >= 0; i--) this.u8(stack[i]);
  }
  raw(data: ArrayLike<number>) {
    for (let i = 0; i < data.length; i++) this.bytes.push(data[i]);
  }
}

const data7 = (v: number) => Math.min(127, Math.max(0, Math.floor(Number.isFinite(v) ? v : 0)));

/**
 * Writes a format-1 file. Events of each track must already be in order;
 * every event carries its status byte (no running status).
 */
export function writeSmf(ppq: number, tracks: SmfOutEvent[][]): Uint8Array {
  const out = new ByteSink();
  out.raw([0x4d, 0x54, 0x68, 0x64]);
  out.u32(6);
  out.u16(1);
  out.u16(tracks.length);
  out.u16(ppq);
  const encoder = new TextEncoder();
  for (const events of tracks) {
    const t = new ByteSink();
    let last = 0;
    for (const e of events) {
      const tick = Math.max(last, e.tick);
      t.varInt(tick - last);
      last = tick;
      switch (e.kind) {
        case 'name': {
          const text = encoder.encode(e.text);
          t.u8(0xff);
          t.u8(0x03);
          t.varInt(text.length);
          t.raw(text);
          break;
        }
        case 'program':
          t.u8(0xc0 | (e.channel & 0x0f));
          t.u8(data7(e.program));
          break;
        case 'on':
        case 'off':
          t.u8((e.kind === 'on' ? 0x90 : 0x80) | (e.channel & 0x0f));
          t.u8(data7(e.key));
          t.u8(data7(e.velocity));
          break;
        case 'cc':
          t.u8(0xb0 | (e.channel & 0x0f));
          t.u8(data7(e.controller));
          t.u8(data7(e.value));
          break;
      }
    }
    t.raw([0x00, 0xff, 0x2f, 0x00]);
    out.raw([0x4d, 0x54, 0x72, 0x6b]);
    out.u32(t.bytes.length);
    out.raw(t.bytes);
  }
  return Uint8Array.from(out.bytes);
}
