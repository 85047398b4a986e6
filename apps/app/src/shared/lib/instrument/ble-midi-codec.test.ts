import { describe, expect, it } from 'vitest';
import {
  controlChangeBlePacket,
  decodeBleMidiPacket,
  encodeBleMidiPacket,
  noteOffBlePacket,
  noteOnBlePacket,
  type BleMidiOutgoing
} from './ble-midi-codec';

describe('encoding', () => {
  it.each<[string, BleMidiOutgoing, number[]]>([
    ['note on', { status: 0x90, data1: 60, data2: 100 }, [128, 128, 144, 60, 100]],
    ['program change has one data byte', { status: 0xc5, data1: 3 }, [128, 128, 197, 3]],
    ['data bytes clamped', { status: 0x90, data1: 200, data2: -5 }, [128, 128, 144, 127, 0]],
    ['fractions truncated, a missing second byte is 0', { status: 0x90, data1: 60.9 }, [128, 128, 144, 60, 0]],
    ['status taken modulo 256', { status: 0x190, data1: 1, data2: 2 }, [128, 128, 144, 1, 2]]
  ])('%s', (_name, message, packet) => {
    expect(encodeBleMidiPacket(message)).toEqual(packet);
  });

  it.each([
    [0xf8, 'f8'],
    [0x70, '70'],
    [0x05, '5']
  ])('status 0x%s is refused with its hex in the text', (status, hex) => {
    expect(() => encodeBleMidiPacket({ status, data1: 0 })).toThrow(
      new Error(`encodeBleMidiPacket: invalid status 0x${hex}`)
    );
  });

  it('builders clamp the channel and default velocity and channel', () => {
    expect(noteOnBlePacket(60, 100, 17)).toEqual([128, 128, 159, 60, 100]);
    expect(noteOnBlePacket(60, 100, -2)).toEqual([128, 128, 144, 60, 100]);
    expect(noteOffBlePacket(60)).toEqual([128, 128, 128, 60, 0]);
    expect(controlChangeBlePacket(7, 300, 2)).toEqual([128, 128, 178, 7, 127]);
  });
});

const on = (note: number, velocity = 100, channel = 0) => ({ type: 'noteon', note, velocity, channel, timestamp: 5 });
const off = (note: number, velocity = 0, channel = 0) => ({ type: 'noteoff', note, velocity, channel, timestamp: 5 });

describe('decoding', () => {
  it.each<[string, number[], object[]]>([
    ['one note on', [0x80, 0x80, 0x90, 0x3c, 0x64], [on(60)]],
    ['velocity 0 is a note off', [0x80, 0x80, 0x90, 0x3c, 0x00], [off(60)]],
    ['note off keeps its velocity and channel', [0x80, 0x80, 0x83, 0x3c, 0x40], [off(60, 64, 3)]],
    ['running status after its own timestamp byte', [0x80, 0x80, 0x90, 0x3c, 0x64, 0x81, 0x3e, 0x64], [on(60), on(62)]],
    // Chords: running status continues within a packet without new timestamp bytes.
    ['running status without a timestamp byte', [0x80, 0x80, 0x90, 0x3c, 0x64, 0x3e, 0x64], [on(60), on(62)]],
    [
      'a three-note chord, then a release in running status',
      [0xa5, 0x9c, 0x91, 0x3c, 0x64, 0x40, 0x64, 0x43, 0x64, 0x9d, 0x3c, 0x00],
      [on(60, 100, 1), on(64, 100, 1), on(67, 100, 1), off(60, 0, 1)]
    ],
    [
      'running status for a one-byte message is framed and dropped',
      [0x80, 0x80, 0xc0, 0x01, 0x02, 0x81, 0x90, 0x3c, 0x64],
      [on(60)]
    ],
    [
      'control change dropped, the note after it kept',
      [0x80, 0x80, 0xb0, 0x40, 0x7f, 0x81, 0x80, 0x3c, 0x40],
      [off(60, 64)]
    ],
    [
      'control change in running status without timestamps',
      [0x80, 0x80, 0xb0, 0x40, 0x7f, 0x40, 0x00, 0x81, 0x90, 0x3c, 0x64],
      [on(60)]
    ],
    ['system exclusive skipped', [0x80, 0x80, 0xf0, 0x01, 0x02, 0xf7, 0x81, 0x90, 0x3c, 0x64], [on(60)]],
    [
      'system exclusive ends running status',
      [0x80, 0x80, 0x90, 0x3c, 0x64, 0x81, 0xf0, 0x01, 0x81, 0xf7, 0x3e, 0x64],
      [on(60)]
    ],
    [
      'system exclusive running to the packet end',
      [0x80, 0x80, 0x90, 0x3c, 0x64, 0x81, 0xf0, 0x01, 0x02, 0x03],
      [on(60)]
    ],
    // The continuation packet: its data bytes are stray data until the end byte.
    [
      'system exclusive continued from the last packet',
      [0x80, 0x05, 0x06, 0x81, 0xf7, 0x82, 0x90, 0x3c, 0x64],
      [on(60)]
    ],
    ['a real-time byte in timestamp position', [0x80, 0xf8, 0x80, 0x90, 0x3c, 0x64], [on(60)]],
    [
      'a real-time byte in status position keeps running status',
      [0x80, 0x80, 0x90, 0x3c, 0x64, 0x81, 0xfe, 0x3e, 0x64],
      [on(60), on(62)]
    ],
    [
      'a real-time byte inside a running-status chord',
      [0x80, 0x80, 0x90, 0x3c, 0x64, 0xf8, 0x3e, 0x64],
      [on(60), on(62)]
    ],
    ['system common ends running status', [0x80, 0x80, 0x90, 0x3c, 0x64, 0x81, 0xf6, 0x3e, 0x64], [on(60)]],
    ['data before any status is skipped', [0x80, 0x3c, 0x64, 0x81, 0x90, 0x3e, 0x64], [on(62)]],
    ['message cut short', [0x80, 0x80, 0x90, 0x3c], []],
    ['running-status message cut short', [0x80, 0x80, 0x90, 0x3c, 0x64, 0x3e], [on(60)]],
    ['a status byte where data should be', [0x80, 0x80, 0x90, 0x3c, 0x81, 0x90, 0x3e, 0x64], [on(62)]],
    ['a packet ending on a timestamp byte', [0x80, 0x80, 0x90, 0x3c, 0x64, 0x81], [on(60)]],
    ['header only', [0x80], []],
    ['no header bit', [0x40, 0x80, 0x90, 0x3c, 0x64], []],
    ['header with bit 6 set', [0xc0, 0x80, 0x90, 0x3c, 0x64], []],
    ['empty', [], []]
  ])('%s', (_name, packet, messages) => {
    expect(decodeBleMidiPacket(packet, 5)).toEqual(messages);
  });

  it('takes byte arrays and plain lists alike, stamping every message with the arrival time', () => {
    const bytes = [0x80, 0x80, 0x90, 0x3c, 0x64, 0x3e, 0x64];
    const fromArray = decodeBleMidiPacket(Uint8Array.from(bytes), 1234.5);
    expect(fromArray.map((m) => m.timestamp)).toEqual([1234.5, 1234.5]);
    expect(decodeBleMidiPacket(bytes, 1234.5)).toEqual(fromArray);
  });

  it('never loops or throws on arbitrary bytes', () => {
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) & 255;
    for (let i = 0; i < 2000; i++) {
      const packet = [0x80 | (next() & 0x3f), ...Array.from({ length: next() % 24 }, next)];
      for (const m of decodeBleMidiPacket(packet, 0)) {
        expect(m.note).toBeLessThan(128);
        expect(m.velocity).toBeLessThan(128);
        expect(m.channel).toBeLessThan(16);
      }
    }
  });
});
