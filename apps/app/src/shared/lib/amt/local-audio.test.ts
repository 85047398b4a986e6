import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const telemetry = vi.hoisted(() => ({ calls: [] as unknown[][] }));
const flags = vi.hoisted(() => ({ server: false }));
vi.mock('$shared/lib/telemetry', () => ({
  trackConvert: (...args: unknown[]) => {
    telemetry.calls.push(args);
    return Promise.resolve(null);
  }
}));
vi.mock('$shared/lib/flags', () => ({ convertOnServer: () => flags.server }));

import { parseMidiPiece } from '$shared/lib/music';
import {
  isAudioFileName,
  isMidiFileName,
  localAudioIdentity,
  localErrorCode,
  localErrorMessage,
  prepareLocalAudioEngine,
  transcribeAudioToMidi,
  transcribeLocalAudio,
  type AmtStage
} from '.';
import { registerAmtEngine } from './registry';
import { type AmtEngine, type AmtTranscription } from './types';

// Enough of an AudioBuffer for the glue: mono at the engine's rate needs no resampling.
function monoBuffer(seconds: number, rate = 44100): AudioBuffer {
  const length = Math.round(seconds * rate);
  return {
    sampleRate: rate,
    numberOfChannels: 1,
    length,
    duration: seconds,
    getChannelData: () => new Float32Array(Math.min(length, 16))
  } as unknown as AudioBuffer;
}

// The platform's decoder: one offline context per rate (the rates made are recorded); each decoding
// takes its bytes away, as the real one detaches the buffer it is given.
const decoder = {
  rates: [] as number[],
  decode: (_data: ArrayBuffer): Promise<AudioBuffer> => Promise.reject(new Error('no decoder'))
};
beforeEach(() =>
  vi.stubGlobal(
    'OfflineAudioContext',
    class {
      constructor(_channels: number, _length: number, rate: number) {
        decoder.rates.push(rate);
      }
      decodeAudioData(data: ArrayBuffer) {
        const decoded = decoder.decode(data);
        structuredClone(data, { transfer: [data] });
        return decoded;
      }
    }
  )
);
afterEach(() => vi.unstubAllGlobals());

let answer: AmtTranscription = { notes: [] };
let seen: AudioBuffer | null = null;
let downloads = false;
const fakeEngine: AmtEngine = {
  id: 'transkun-ort',
  labelKey: 'x',
  sizeBytesApprox: 1,
  inputSampleRate: 44100,
  shipped: false,
  load: async (onProgress, onDownloading) => {
    if (downloads) onDownloading?.(true);
    onProgress?.(2);
    if (downloads) onDownloading?.(false);
  },
  transcribe: async (audio, onProgress) => {
    seen = audio;
    onProgress(0.5);
    onProgress(-1);
    return answer;
  }
};
registerAmtEngine('transkun-ort', () => fakeEngine);

const note69 = { pitchMidi: 69, startTimeSeconds: 0.1, durationSeconds: 1.5, amplitude: 0.8, pitchBends: [0, 1] };

describe('file names, identity and error codes', () => {
  it.each([
    ['song.WAV', true, false],
    ['a.flac', true, false],
    ['a.webm', true, false],
    ['a.mp4', false, false],
    ['wav', false, false],
    ['tune.MID', false, true],
    ['tune.midi', false, true]
  ])('%s: audio %s, midi %s', (name, audio, midi) => {
    expect([isAudioFileName(name), isMidiFileName(name)]).toEqual([audio, midi]);
  });

  it('names a file by its bytes and its cleaned file name', async () => {
    const bytes = new TextEncoder().encode('abc');
    const a = await localAudioIdentity(bytes, 'C:\\Music\\My Song.MP3');
    const b = await localAudioIdentity(bytes, '/home/x/other.wav');
    // SHA-256 of "abc" begins ba7816bf8f01cfea.
    expect(a).toEqual({ id: 'ba7816bf8f01cfea', title: 'My Song' });
    expect(b.id).toBe(a.id);
    expect((await localAudioIdentity(bytes, '.wav')).title).toBe('Audio');
    expect((await localAudioIdentity(bytes, 'dir/  Take 2 .ogg ')).title).toBe('Take 2');
  });

  it.each([
    ['LOCAL:Decode · bad header', 'local:decode'],
    [new Error('  local:too_long'), 'local:too_long'],
    ['local:weird', 'local:weird'],
    [' local:weird reason ', 'local:weird reason'],
    [new Error('youtube:amt_engine'), 'local:failed'],
    ['', 'local:failed'],
    [null, 'local:failed'],
    [{ message: 'local:decode' }, 'local:decode'],
    [{ message: 42 }, 'local:failed']
  ])('localErrorCode(%j) = %s', (error, code) => {
    expect(localErrorCode(error)).toBe(code);
  });

  it('maps codes to their messages, unknown ones to the generic failure', () => {
    const t = (key: string) => `<${key}>`;
    expect(localErrorMessage('local:too_long', t)).toBe('<library.add.open.error.tooLong>');
    expect(localErrorMessage('local:network', t)).toBe('<library.add.open.error.network>');
    expect(localErrorMessage('local:weird', t)).toBe('<library.add.open.error.failed>');
  });
});

describe('transcribing to MIDI', () => {
  beforeEach(() => {
    answer = { notes: [note69] };
    seen = null;
  });

  it.each([
    ['ready to prepare', false, ['engine', 'prepare', 'transcribe', 'write']],
    ['downloading first', true, ['engine', 'download', 'engine', 'prepare', 'transcribe', 'write']]
  ])('says "download" only while an engine downloads its files (%s)', async (_, download, want) => {
    downloads = download;
    const stages: AmtStage[] = [];
    await transcribeAudioToMidi(monoBuffer(2), 'transkun-ort', { onStage: (s) => stages.push(s) }).finally(() => {
      downloads = false;
    });
    expect(stages).toEqual(want);
  });

  it('reports stages and clamped progress and writes an "AMT" track', async () => {
    const stages: AmtStage[] = [];
    const progress: number[] = [];
    const engineProgress: number[] = [];
    const buffer = monoBuffer(2);
    const out = await transcribeAudioToMidi(buffer, 'transkun-ort', {
      onStage: (s) => stages.push(s),
      onProgress: (p) => progress.push(p),
      onEngineProgress: (p) => engineProgress.push(p)
    });
    expect(stages).toEqual(['engine', 'prepare', 'transcribe', 'write']);
    expect([progress, engineProgress]).toEqual([[0.5, 0], [1]]);
    expect(seen).toBe(buffer);
    expect(out.noteCount).toBe(1);
    const piece = parseMidiPiece(out.midiBytes);
    expect(piece.notes.map((n) => n.pitch)).toEqual([69]);
    expect(new TextDecoder().decode(out.midiBytes)).toContain('AMT');
  });

  it('no notes give the empty code the caller chose', async () => {
    answer = { notes: [] };
    await expect(transcribeAudioToMidi(monoBuffer(1), 'transkun-ort')).rejects.toThrow('youtube:amt_empty');
    await expect(transcribeAudioToMidi(monoBuffer(1), 'transkun-ort', {}, 'local:amt_empty')).rejects.toThrow(
      'local:amt_empty'
    );
  });
});

describe('local audio import', () => {
  let decoded: AudioBuffer;
  let decodeFails = false;
  let handed: ArrayBuffer[] = [];
  const imports: unknown[][] = [];
  const deps = {
    importTranscribedLocalMidi: async (...args: unknown[]) => {
      imports.push(args);
      return { saved: args[1] };
    },
    runLocalAudioAmtViaApi: async () => ({ saved: 'server' })
  };

  beforeEach(() => {
    answer = { notes: [note69] };
    decodeFails = false;
    handed = [];
    imports.length = 0;
    telemetry.calls.length = 0;
    flags.server = false;
    decoded = monoBuffer(900);
    decoder.decode = (data) => {
      handed.push(data);
      return decodeFails ? Promise.reject(new Error('EncodingError')) : Promise.resolve(decoded);
    };
  });

  const bytes = () => new TextEncoder().encode('abc');

  it('accepts 900.0 s, saves the MIDI under the identity and reports success', async () => {
    const file = bytes();
    const song = await transcribeLocalAudio(file, 'My Song.wav', 'transkun-ort', {}, deps);
    expect(song).toEqual({ saved: 'ba7816bf8f01cfea' });
    const [midi, id, title, engine] = imports[0] as [Uint8Array, string, string, string];
    expect([id, title, engine]).toEqual(['ba7816bf8f01cfea', 'My Song', 'transkun-ort']);
    expect(parseMidiPiece(midi).notes[0].pitch).toBe(69);
    expect(telemetry.calls).toEqual([['convert_ok']]);
    // Decoded at the engine's rate from the file's own buffer, named before the decoder took it.
    expect(decoder.rates).toContain(44100);
    expect(handed).toHaveLength(1);
    expect(handed[0]).toBe(file.buffer);
  });

  it('copies bytes that are a view into a larger buffer before decoding them', async () => {
    const whole = new TextEncoder().encode('xxabcxx');
    await transcribeLocalAudio(whole.subarray(2, 5), 'a.wav', 'transkun-ort', {}, deps);
    expect(new TextDecoder().decode(whole)).toBe('xxabcxx');
    expect(imports[0]?.[1]).toBe('ba7816bf8f01cfea');
  });

  it.each([
    ['900.1 s of audio', () => (decoded = monoBuffer(900.1)), 'local:too_long'],
    ['an undecodable file', () => (decodeFails = true), 'local:decode'],
    ['no notes', () => (answer = { notes: [] }), 'local:amt_empty']
  ])('%s fails with %s, reported once', async (_, arrange, code) => {
    arrange();
    await expect(transcribeLocalAudio(bytes(), 'a.wav', 'transkun-ort', {}, deps)).rejects.toThrow(code);
    expect(imports).toEqual([]);
    expect(telemetry.calls).toEqual([['convert_fail', code]]);
  });

  it('stops at each cancellation point without telemetry', async () => {
    for (let point = 1; point <= 4; point++) {
      let asked = 0;
      const isCancelled = () => ++asked === point;
      await expect(transcribeLocalAudio(bytes(), 'a.wav', 'transkun-ort', { isCancelled }, deps)).rejects.toThrow(
        'local:cancelled'
      );
      expect(asked).toBe(point);
    }
    expect(imports).toEqual([]);
    expect(telemetry.calls).toEqual([]);
  });

  it('stops the engine as soon as the signal aborts and ends cancelled, without telemetry', async () => {
    const controller = new AbortController();
    let stopped = 0;
    let fail: (error: Error) => void = () => {};
    registerAmtEngine('transkun-ort', () => ({
      ...fakeEngine,
      transcribe: () => new Promise<AmtTranscription>((_, reject) => (fail = reject)),
      stop: () => {
        stopped += 1;
        fail(new Error('youtube:amt_engine'));
      }
    }));
    try {
      const stages: AmtStage[] = [];
      const options = { signal: controller.signal, onStage: (stage: AmtStage) => stages.push(stage) };
      const running = transcribeLocalAudio(bytes(), 'a.wav', 'transkun-ort', options, deps);
      await vi.waitFor(() => expect(stages).toContain('transcribe'));
      controller.abort();
      await expect(running).rejects.toThrow('local:cancelled');
      expect(stopped).toBe(1);
      expect(imports).toEqual([]);
      expect(telemetry.calls).toEqual([]);
    } finally {
      registerAmtEngine('transkun-ort', () => fakeEngine);
    }
  });

  it('hands the file to the server without decoding it here', async () => {
    flags.server = true;
    decodeFails = true;
    expect(await transcribeLocalAudio(bytes(), 'a.wav', 'basic-pitch-ort', {}, deps)).toEqual({ saved: 'server' });
    expect(handed).toHaveLength(0);
  });

  it('fails plainly when no library import was provided', async () => {
    await expect(transcribeLocalAudio(bytes(), 'a.wav', 'transkun-ort', {})).rejects.toThrow('local:failed');
  });
});

describe('getting ready while a file is chosen', () => {
  let loads = 0;
  let reportLoad: (fraction: number) => void = () => {};
  registerAmtEngine('basic-pitch-ort', () => ({
    ...fakeEngine,
    id: 'basic-pitch-ort',
    shipped: true,
    load: (onProgress) => {
      loads += 1;
      reportLoad = (fraction) => onProgress?.(fraction);
      return Promise.resolve();
    }
  }));

  it('starts the engine, and decodes a silent WAV once it reports, once per page (again after a failure), never for the server', async () => {
    const decoded: Uint8Array[] = [];
    let fails = true;
    decoder.decode = (data) => {
      decoded.push(new Uint8Array(data.slice(0)));
      return fails ? Promise.reject(new Error('EncodingError')) : Promise.resolve(monoBuffer(0.01));
    };
    const settle = () => new Promise((done) => setTimeout(done, 0));
    const prepare = async (...fractions: number[]) => {
      reportLoad = () => {};
      prepareLocalAudioEngine('basic-pitch-ort');
      for (const fraction of fractions) reportLoad(fraction);
      await settle();
    };
    flags.server = true;
    await prepare(0.1);
    expect([decoded.length, loads]).toEqual([0, 0]);
    flags.server = false;
    // Not before the engine's worker is up.
    await prepare(0);
    expect(decoded).toHaveLength(0);
    for (const [failing, decodes] of [
      [true, 1],
      [false, 2],
      [false, 2]
    ] as const) {
      fails = failing;
      await prepare(0.01, 0.9, 1);
      expect(decoded).toHaveLength(decodes);
    }
    expect(loads).toBe(4);
    expect(new TextDecoder().decode(decoded[1].subarray(0, 4))).toBe('RIFF');
  });
});
