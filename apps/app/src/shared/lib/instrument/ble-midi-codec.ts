// BLE-MIDI packets: outgoing channel messages framed for the MIDI characteristic, incoming
// notifications turned into note messages. Stateless; the transport supplies arrival times.
//
// Packet form: a header byte (10xxxxxx, timestamp high bits), then per message a timestamp byte
// (1xxxxxxx, low bits) and the message. Within one packet a message may reuse the previous
// status (running status) with or without its own timestamp byte; instruments send chords that
// way. The packet's timestamp bits are not read: every message gets the caller's arrival time.
import type { MidiMessage } from './types';

export const BLE_MIDI_SERVICE_UUID = '03b80e5a-ede8-4b33-a751-6ce34ec4c700';
export const BLE_MIDI_CHARACTERISTIC_UUID = '7772e5db-3868-4112-a1a9-f2669d106bf3';

export interface BleMidiOutgoing {
  status: number;
  data1: number;
  data2?: number;
}

/** Integer part (toward zero) limited to 0..127; a non-number gives 0. */
export function clampDataByte(value: number): number {
  if (typeof value !== 'number' || Number.isNaN(value)) return 0;
  return Math.min(127, Math.max(0, Math.trunc(value)));
}

export function clampChannel(value: number): number {
  if (typeof value !== 'number' || Number.isNaN(value)) return 0;
  return Math.min(15, Math.max(0, Math.trunc(value)));
}

/** Data bytes following a channel status; 0 for system and non-status bytes. */
export function midiDataLength(status: number): number {
  switch (status & 0xf0) {
    case 0x80:
    case 0x90:
    case 0xa0:
    case 0xb0:
    case 0xe0:
      return 2;
    case 0xc0:
    case 0xd0:
      return 1;
    default:
      return 0;
  }
}

/** One channel message in one packet, timestamp 0. Throws on a status outside 0x80..0xEF. */
export function encodeBleMidiPacket(message: BleMidiOutgoing): number[] {
  const status = message.status & 255;
  if (status < 0x80 || status > 0xef) {
    throw new Error(`encodeBleMidiPacket: invalid status 0x${status.toString(16)}`);
  }
  const packet = [0x80, 0x80, status, clampDataByte(message.data1)];
  if (midiDataLength(status) === 2) packet.push(clampDataByte(message.data2 ?? 0));
  return packet;
}

export function noteOnBlePacket(note: number, velocity: number, channel = 0): number[] {
  return encodeBleMidiPacket({ status: 0x90 + clampChannel(channel), data1: note, data2: velocity });
}

export function noteOffBlePacket(note: number, velocity = 0, channel = 0): number[] {
  return encodeBleMidiPacket({ status: 0x80 + clampChannel(channel), data1: note, data2: velocity });
}

export function controlChangeBlePacket(controller: number, value: number, channel = 0): number[] {
  return encodeBleMidiPacket({ status: 0xb0 + clampChannel(channel), data1: controller, data2: value });
}

/** Note On / Note Off as a `MidiMessage` (velocity 0 is a note-off); other statuses give null. */
export function toMidiMessage(status: number, data1: number, data2: number, timestamp: number): MidiMessage | null {
  const kind = status & 0xf0;
  if (kind !== 0x80 && kind !== 0x90) return null;
  const velocity = data2 & 127;
  return {
    type: kind === 0x80 || velocity === 0 ? 'noteoff' : 'noteon',
    note: data1 & 127,
    velocity,
    channel: status & 0x0f,
    timestamp
  };
}

const isData = (b: number) => (b & 0x80) === 0;

/** The note messages of one notification, in packet order; malformed parts are skipped. */
export function decodeBleMidiPacket(packet: ArrayLike<number>, timestamp: number): MidiMessage[] {
  const bytes = packet instanceof Uint8Array ? packet : Uint8Array.from(Array.from(packet, (v) => Number(v) & 255));
  const out: MidiMessage[] = [];
  if (bytes.length < 2 || (bytes[0] & 0xc0) !== 0x80) return out;
  let pos = 1;
  let running = 0;

  // Reads the data of `status` at `pos`; answers how far to move, 0 when the bytes are not data.
  const readMessage = (status: number): number | 'end' => {
    const n = midiDataLength(status);
    if (pos + n > bytes.length) return 'end';
    if (!isData(bytes[pos])) return 0;
    if (n === 2 && !isData(bytes[pos + 1])) return 0;
    const message = toMidiMessage(status, bytes[pos], n === 2 ? bytes[pos + 1] : 0, timestamp);
    if (message) out.push(message);
    return n;
  };

  while (pos < bytes.length) {
    const b = bytes[pos];
    if (b >= 0xf8) {
      pos += 1;
      continue;
    }
    if (isData(b)) {
      // A running-status message without a timestamp byte of its own.
      if (running !== 0) {
        const moved = readMessage(running);
        if (moved === 'end') break;
        pos += moved === 0 ? 1 : moved;
      } else {
        pos += 1;
      }
      continue;
    }
    // A timestamp byte.
    pos += 1;
    if (pos >= bytes.length) break;
    const d = bytes[pos];
    let status: number;
    if (d === 0xf0) {
      // System exclusive: skipped to its end byte, or to the end of the packet (it continues in
      // the next one, whose leading data bytes are skipped as stray data).
      while (pos < bytes.length && bytes[pos] !== 0xf7) pos += 1;
      pos += 1;
      running = 0;
      continue;
    } else if (d >= 0xf1 && d <= 0xf7) {
      pos += 1;
      running = 0;
      continue;
    } else if (d >= 0xf8) {
      pos += 1;
      continue;
    } else if (!isData(d)) {
      status = d;
      running = d;
      pos += 1;
    } else if (running !== 0) {
      status = running;
    } else {
      continue;
    }
    if (midiDataLength(status) === 0) {
      running = 0;
      continue;
    }
    const moved = readMessage(status);
    if (moved === 'end') break;
    pos += moved;
  }
  return out;
}
