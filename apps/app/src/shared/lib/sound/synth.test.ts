import { describe, expect, it } from 'vitest';
import { encodeWav16Mono, midiToFrequency, noteEnvelope, renderNoteSamples } from './synth';

describe('WAV encoding', () => {
  it.each([
    [1.0, 32767],
    [-1.0, -32767],
    [2.5, 32767],
    [0.5, 16383]
  ])('one sample of %d is a 46-byte file holding %d', (value, sample) => {
    const view = new DataView(encodeWav16Mono(new Float32Array([value])));
    expect(view.byteLength).toBe(46);
    expect(view.getUint32(40, true)).toBe(2);
    expect(view.getInt16(44, true)).toBe(sample);
  });

  it('writes the 44-byte PCM header', () => {
    const view = new DataView(encodeWav16Mono(new Float32Array(10)));
    const text = (at: number) => String.fromCharCode(...new Uint8Array(view.buffer, at, 4));
    expect([text(0), text(8), text(12), text(36)]).toEqual(['RIFF', 'WAVE', 'fmt ', 'data']);
    expect([
      view.getUint32(4, true),
      view.getUint32(16, true),
      view.getUint16(20, true),
      view.getUint16(22, true)
    ]).toEqual([56, 16, 1, 1]);
    expect([
      view.getUint32(24, true),
      view.getUint32(28, true),
      view.getUint16(32, true),
      view.getUint16(34, true)
    ]).toEqual([44100, 88200, 2, 16]);
  });
});

describe('note rendering', () => {
  it('renders 3 s notes of 132300 samples that start and end silent', () => {
    const s = renderNoteSamples(midiToFrequency(69), 3, 0.5);
    expect(s.length).toBe(132300);
    expect(s[0]).toBe(0);
    expect(Math.abs(s[s.length - 1])).toBeLessThan(1e-6);
    expect(Math.max(...s.subarray(4000, 8000))).toBeGreaterThan(0.3);
  });

  it('rises over the attack and decays slowly', () => {
    expect(noteEnvelope(0, 1000, 10, 10)).toBe(0);
    expect(noteEnvelope(10, 100_000, 10, 10)).toBeCloseTo(1, 3);
    expect(noteEnvelope(44100, 100_000, 10, 10)).toBeCloseTo(0.62 + 0.38 * Math.exp(-0.22), 6);
  });

  it('tunes note 69 to 440 Hz and an octave to twice the frequency', () => {
    expect(midiToFrequency(69)).toBe(440);
    expect(midiToFrequency(81)).toBe(880);
  });
});
