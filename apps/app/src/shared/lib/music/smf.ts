// Standard MIDI File container: a strict structural check in front of the
// midi-file reader (the one @tonejs/midi uses).
//
// The library reads many cut files without complaint (a short read gives
// undefined bytes) and throws plain strings; the check below walks every chunk
// and event against the bytes it was given first, so a cut or corrupt file
// fails with a MidiFormatError instead of yielding half-read events.

import { parseMidi, type MidiEvent, type MidiHeader } from 'midi-file';

/** What is wrong with a file, for the message a person reads; the error's text is the detail. */
export type MidiFormatFault = 'notMidi' | 'truncated' | 'unsupported' | 'damaged';

export class MidiFormatError extends Error {
  constructor(
    message: string,
    readonly fault: MidiFormatFault = 'damaged'
  ) {
    super(message);
    this.name = 'MidiFormatError';
  }
}

export type MidiBytes = Uint8Array | ArrayBuffer | ArrayLike<number>;

/** A library event with its absolute tick in the track. */
export type TimedMidiEvent = MidiEvent & { absoluteTime: number };

export interface MidiFile {
  header: MidiHeader;
  /** Ticks per quarter note, > 0. */
  ppq: number;
  /** Events of each track chunk in file order, up to its end-of-track. */
  tracks: TimedMidiEvent[][];
}

function toBytes(input: MidiBytes): Uint8Array {
  if (input instanceof Uint8Array) return input;
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  if (ArrayBuffer.isView(input)) {
    return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  }
  if (input && typeof (input as ArrayLike<number>).length === 'number') {
    return Uint8Array.from(input as ArrayLike<number>);
  }
  throw new MidiFormatError('Not a MIDI file: no bytes', 'notMidi');
}

function chunkId(b: Uint8Array, at: number): string {
  return String.fromCharCode(b[at], b[at + 1], b[at + 2], b[at + 3]);
}

function u32(b: Uint8Array, at: number): number {
  return ((b[at] << 24) >>> 0) + (b[at + 1] << 16) + (b[at + 2] << 8) + b[at + 3];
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

/** Checks one track chunk; returns where its events end (after an end-of-track, if any). */
function checkTrack(b: Uint8Array, start: number, end: number, index: number): number {
  let pos = start;
  let running = -1;
  const cut = (): never => {
    throw new MidiFormatError(`Truncated MIDI track ${index + 1}`, 'truncated');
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
  const dataByte = (): void => {
    if (pos >= end) cut();
    if (b[pos++] & 0x80) throw new MidiFormatError(`Bad data byte in MIDI track ${index + 1}`);
  };

  while (pos < end) {
    varInt();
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
      if (type === 0x51 && b[pos] === 0 && b[pos + 1] === 0 && b[pos + 2] === 0) {
        throw new MidiFormatError(`Zero tempo in MIDI track ${index + 1}`);
      }
      pos += length;
      // Whatever follows the end-of-track inside the chunk is not read.
      if (type === 0x2f) return pos;
      continue;
    }
    if (status === 0xf0 || status === 0xf7) {
      const length = varInt();
      if (pos + length > end) cut();
      pos += length;
      continue;
    }
    if (status >= 0xf0) {
      throw new MidiFormatError(`Unexpected status byte 0x${status.toString(16)} in MIDI track ${index + 1}`);
    }

    running = status;
    const kind = status & 0xf0;
    dataByte();
    if (kind !== 0xc0 && kind !== 0xd0) dataByte();
  }
  return end;
}

/**
 * Checks the whole container and returns the bytes for the library: the input
 * itself, or, when a track has bytes after its end-of-track, a copy without
 * them (the library would read on past the end-of-track).
 */
function checkSmf(b: Uint8Array): { ppq: number; bytes: Uint8Array } {
  if (b.length < 14 || chunkId(b, 0) !== 'MThd') {
    throw new MidiFormatError('Not a MIDI file: missing MThd header', 'notMidi');
  }
  const headerLength = u32(b, 4);
  if (headerLength < 6 || 8 + headerLength > b.length) {
    throw new MidiFormatError('Not a MIDI file: bad header length', 'notMidi');
  }
  const trackCount = (b[10] << 8) | b[11];
  const division = (b[12] << 8) | b[13];
  if (division & 0x8000) {
    throw new MidiFormatError('MIDI files with SMPTE time division are not supported', 'unsupported');
  }
  if (division === 0) throw new MidiFormatError('MIDI file has zero ticks per quarter note');

  const spans: [number, number][] = [];
  let trimmed = false;
  let pos = 8 + headerLength;
  for (let i = 0; i < trackCount; i++) {
    if (pos + 8 > b.length) {
      throw new MidiFormatError(`Truncated MIDI file: track ${i + 1} of ${trackCount} is missing`, 'truncated');
    }
    const id = chunkId(b, pos);
    if (id !== 'MTrk') {
      throw new MidiFormatError(`Bad MIDI chunk: expected MTrk, got ${JSON.stringify(id)}`);
    }
    const length = u32(b, pos + 4);
    const start = pos + 8;
    if (start + length > b.length) {
      throw new MidiFormatError(`Truncated MIDI file: track ${i + 1} is cut short`, 'truncated');
    }
    const used = checkTrack(b, start, start + length, i);
    if (used < start + length) trimmed = true;
    spans.push([start, used]);
    pos = start + length;
  }
  if (!trimmed) return { ppq: division, bytes: b };

  let size = 8 + headerLength;
  for (const [start, end] of spans) size += 8 + end - start;
  const out = new Uint8Array(size);
  out.set(b.subarray(0, 8 + headerLength));
  let at = 8 + headerLength;
  for (const [start, end] of spans) {
    const length = end - start;
    out.set([0x4d, 0x54, 0x72, 0x6b, length >>> 24, (length >> 16) & 0xff, (length >> 8) & 0xff, length & 0xff], at);
    out.set(b.subarray(start, end), at + 8);
    at += 8 + length;
  }
  return { ppq: division, bytes: out };
}

/**
 * Reads a Standard MIDI File: checks it strictly, then parses it with the
 * library and adds absolute ticks. Throws MidiFormatError on anything malformed.
 */
export function readMidiFile(input: MidiBytes): MidiFile {
  const { ppq, bytes } = checkSmf(toBytes(input));
  let data;
  try {
    data = parseMidi(bytes);
  } catch (error) {
    // The library throws strings; after the check above this is not expected.
    throw new MidiFormatError(error instanceof Error ? error.message : String(error));
  }
  const tracks = data.tracks as TimedMidiEvent[][];
  for (const track of tracks) {
    let tick = 0;
    for (const event of track) {
      tick += event.deltaTime;
      event.absoluteTime = tick;
    }
  }
  return { header: data.header, ppq, tracks };
}

const utf8 = new TextDecoder('utf-8', { fatal: true });

/**
 * The library reads meta text one byte per character. Names are usually ASCII;
 * take the bytes as UTF-8 when they are valid UTF-8 and keep them as Latin-1
 * otherwise, so that older files still show something readable.
 */
export function metaText(text: string): string {
  let ascii = true;
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code > 0xff) return text;
    if (code > 0x7f) ascii = false;
    bytes[i] = code;
  }
  if (ascii) return text;
  try {
    return utf8.decode(bytes);
  } catch {
    return text;
  }
}

/** A text as the one-byte-per-character string the library writes: its UTF-8 bytes. */
export function metaBytesText(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let s = '';
  for (let i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
  return s;
}
