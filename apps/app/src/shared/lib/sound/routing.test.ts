import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeMidiSession } from '../instrument/test-support/fake-session';
import type { ConnectionState } from '../instrument/types';
import { defaultSettings, type AppSettings } from '../settings/record';
import { createSoundEngine } from './engine';
import { audioTargets, createAudioRouting, pianoVolumeValue } from './routing';
import { fakeHtmlEnv, fakeShell } from './test-support/fake-audio';

const reported = vi.hoisted(() => [] as string[]);
vi.mock('../errors', async (orig) => ({
  ...(await orig<typeof import('../errors')>()),
  reportError: (code: string) => void reported.push(code)
}));

const flush = () => new Promise((ok) => setTimeout(ok, 0));

type Patch = {
  device?: Partial<AppSettings['audio']['device']>;
  piano?: Partial<AppSettings['audio']['piano']>;
} & Partial<Pick<AppSettings, 'mode' | 'learnSubmode'>> & { hearMidiFile?: boolean };

function settingsWith(patch: Patch = {}): AppSettings {
  const s = defaultSettings();
  return {
    ...s,
    mode: patch.mode ?? 'free',
    learnSubmode: patch.learnSubmode ?? s.learnSubmode,
    audio: { device: { ...s.audio.device, ...patch.device }, piano: { ...s.audio.piano, ...patch.piano } },
    playback: { ...s.playback, hearMidiFile: patch.hearMidiFile ?? s.playback.hearMidiFile }
  };
}

function setup(options: { answer?: (cmd: string) => unknown; settings?: AppSettings; connected?: boolean } = {}) {
  const shell = fakeShell((cmd) => options.answer?.(cmd) ?? (cmd === 'audio_ensure' ? true : null));
  vi.stubGlobal('window', shell.window);
  let settings = options.settings ?? settingsWith();
  const session = new FakeMidiSession();
  let connection: ConnectionState = 'disconnected';
  const html = fakeHtmlEnv();
  const routing = createAudioRouting({
    getSettings: () => settings,
    getConnectionState: () => connection,
    getMidiSession: () => session,
    synth: createSoundEngine('native', { htmlEnv: html.env }),
    scheduler: html.scheduler
  });
  const connect = async () => {
    await session.connect('piano');
    connection = 'connected';
  };
  return {
    shell,
    routing,
    session,
    html,
    connect,
    settings: () => settings,
    setSettings: (s: AppSettings) => (settings = s),
    notes: () =>
      shell.calls
        .filter((c) => c.cmd === 'audio_note_on' || c.cmd === 'audio_note_off')
        .map((c) => `${c.cmd.slice(11)} ${c.args.note}`)
  };
}

beforeEach(() => {
  reported.length = 0;
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe('rules', () => {
  it.each([
    [{ volume: 0.5 }, 64],
    [{ volume: 0.5, muted: true }, 0],
    [{ volume: 1.3 }, 127],
    [{ volume: -1 }, 0]
  ])('piano %j sends controller 7 value %d', (piano, value) => {
    expect(pianoVolumeValue(settingsWith({ piano }))).toBe(value);
  });

  it.each<[string, Patch, ConnectionState, { wantDevice: boolean; wantPiano: boolean }]>([
    [
      'learn midi, file not heard',
      { mode: 'learn', learnSubmode: 'midi', hearMidiFile: false },
      'connected',
      { wantDevice: false, wantPiano: false }
    ],
    [
      'learn midi, file heard',
      { mode: 'learn', learnSubmode: 'midi', hearMidiFile: true },
      'connected',
      { wantDevice: true, wantPiano: true }
    ],
    [
      'free mode ignores the hearing rule',
      { mode: 'free', hearMidiFile: false },
      'connected',
      { wantDevice: true, wantPiano: true }
    ],
    ['device muted', { device: { muted: true } }, 'connecting', { wantDevice: false, wantPiano: false }],
    [
      'file off on both',
      { device: { file: false }, piano: { file: false } },
      'connected',
      { wantDevice: false, wantPiano: false }
    ],
    ['piano muted', { piano: { muted: true } }, 'connected', { wantDevice: true, wantPiano: false }]
  ])('%s', (_name, patch, connection, targets) => {
    expect(audioTargets(settingsWith(patch), connection)).toEqual(targets);
  });
});

describe('file notes', () => {
  it('moving from [60, 64] to [64, 67] sends note-off 60 and note-on 67 only, on both outputs', async () => {
    const t = setup();
    await t.connect();
    t.routing.syncFileAudio([60, 64]);
    t.routing.syncFileAudio([64, 67]);
    t.routing.syncFileAudio([64, 67]);
    await flush();
    expect(t.notes()).toEqual(['on 60', 'on 64', 'off 60', 'on 67']);
    expect(t.session.sent).toEqual([
      [0x90, 60, 100],
      [0x90, 64, 100],
      [0x80, 60, 0],
      [0x90, 67, 100]
    ]);
  });

  it('in learn "midi" mode without hearing the file, nothing sounds and started notes stop', async () => {
    const t = setup();
    await t.connect();
    t.routing.syncFileAudio([60]);
    t.setSettings(settingsWith({ mode: 'learn', learnSubmode: 'midi', hearMidiFile: false }));
    t.routing.syncFileAudio([60, 62]);
    await flush();
    expect(t.notes()).toEqual(['on 60', 'off 60']);
    expect(t.session.sent).toEqual([
      [0x90, 60, 100],
      [0x80, 60, 0]
    ]);
  });

  it('silencing the piano releases its file notes, then sends all-notes-off', async () => {
    const t = setup();
    await t.connect();
    t.routing.syncPianoFile([60, 64]);
    t.routing.silencePiano();
    await flush();
    expect(t.session.sent.slice(2)).toEqual([
      [0x80, 60, 0],
      [0x80, 64, 0],
      [0xb0, 123, 0]
    ]);
  });
});

describe('instrument errors', () => {
  it('two failed sends in a row report once; the message shows; a good controller 7 clears it', async () => {
    const t = setup();
    await t.connect();
    t.session.failSends = 'link lost';
    t.routing.syncPianoFile([60]);
    t.routing.syncPianoFile([62]);
    await flush();
    expect(reported).toEqual(['practice:piano_out']);
    expect(t.routing.pianoOutError).toEqual({ text: 'Piano MIDI send failed', detail: 'link lost' });
    t.session.failSends = null;
    await t.routing.pushPianoCc7();
    expect(t.routing.pianoOutError).toBeNull();
  });

  it('a failure without a message shows the generic text', async () => {
    const t = setup();
    await t.connect();
    t.session.failSends = '';
    t.routing.applyPianoCc7FromSettings(t.settings());
    await flush();
    expect(t.routing.pianoOutError).toEqual({ text: 'Piano MIDI send failed', detail: null });
  });

  it('controller 7 is sent only while connected', async () => {
    const t = setup({ settings: settingsWith({ piano: { volume: 0.5 } }) });
    t.routing.applyPianoCc7FromSettings(t.settings());
    await t.connect();
    t.routing.applyPianoCc7FromSettings(t.settings());
    await flush();
    expect(t.session.sent).toEqual([[0xb0, 7, 64]]);
  });
});

describe('device audio', () => {
  it('the output device is sent only when it changed, so a running stream is not reopened', async () => {
    const t = setup({ settings: settingsWith({ device: { outputDeviceId: 'alsa:hw:1' } }) });
    t.routing.applyDeviceFromSettings(t.settings());
    await t.routing.ensureDeviceAudio();
    await t.routing.ensureDeviceAudio();
    t.routing.applyDeviceFromSettings(t.settings());
    t.setSettings(settingsWith({ device: { outputDeviceId: null } }));
    await t.routing.ensureDeviceAudio();
    await flush();
    expect(t.shell.calls.filter((c) => c.cmd === 'audio_set_output_device').map((c) => c.args.deviceId)).toEqual([
      'alsa:hw:1',
      null
    ]);
  });

  it('a native engine that cannot start is stood in for by html, told, and the saved choice stays native', async () => {
    const t = setup({
      answer: (cmd) => {
        if (cmd === 'audio_ensure') throw new Error('no device');
        return null;
      }
    });
    const saved = t.settings();
    expect(await t.routing.ensureDeviceAudio()).toBe(true);
    expect(await t.routing.ensureDeviceAudio()).toBe(true);
    expect(t.settings()).toBe(saved);
    expect(t.settings().audio.device.engine).toBe('native');
    expect([t.routing.synth.engine, t.routing.audioFallback, t.routing.audioBlocked]).toEqual(['html', true, false]);
    expect(t.routing.audioCtxState).toBe('running');
    expect(reported).toEqual(['audio:native_fallback']);
    // Other settings keep the stand-in; choosing another engine ends it, and native again retries.
    t.routing.applyDeviceFromSettings(settingsWith({ device: { volume: 0.3 } }));
    expect([t.routing.synth.engine, t.routing.audioFallback]).toEqual(['html', true]);
    t.routing.applyDeviceFromSettings(settingsWith({ device: { engine: 'webaudio' } }));
    expect([t.routing.synth.engine, t.routing.audioFallback]).toEqual(['webaudio', false]);
    t.routing.applyDeviceFromSettings(settingsWith({ device: { engine: 'native' } }));
    expect(t.routing.synth.engine).toBe('native');
  });

  it('when html cannot play either, sound is blocked and reported once', async () => {
    const t = setup({
      answer: (cmd) => {
        if (cmd === 'audio_ensure') throw new Error('no device');
        return null;
      }
    });
    t.html.state.refusePlay = true;
    expect(await t.routing.ensureDeviceAudio()).toBe(false);
    expect(await t.routing.ensureDeviceAudio()).toBe(false);
    expect([t.routing.audioBlocked, t.routing.audioFallback]).toEqual([true, false]);
    expect(reported).toEqual(['audio:blocked']);
  });

  it('applying settings switches engine, mutes the native side and sets the volume', async () => {
    const t = setup({ settings: settingsWith({ device: { muted: true, volume: 0.4 } }) });
    t.routing.applyDeviceFromSettings(t.settings());
    await flush();
    expect(t.shell.calls).toEqual([
      { cmd: 'audio_set_muted', args: { muted: true } },
      { cmd: 'audio_set_output_device', args: { deviceId: null } },
      { cmd: 'audio_set_volume', args: { volume: 0.4 } }
    ]);
  });

  it('the sink hint shows when the device was wanted and is still not running 400 ms after play', async () => {
    const t = setup();
    let playing = true;
    t.routing.maybeSetSinkHint(true, () => playing);
    t.html.frames.time = 399;
    t.html.scheduler.fireDue();
    expect(t.routing.audioSinkHint).toBe(false);
    t.html.frames.time = 400;
    t.html.scheduler.fireDue();
    expect(t.routing.audioSinkHint).toBe(true);
    expect(reported).toEqual(['audio:native']);
    t.routing.clearSinkHint();
    playing = false;
    t.routing.maybeSetSinkHint(true, () => playing);
    t.html.frames.time = 900;
    t.html.scheduler.fireDue();
    expect(t.routing.audioSinkHint).toBe(false);
  });
});
