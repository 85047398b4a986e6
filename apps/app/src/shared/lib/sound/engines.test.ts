import { afterEach, describe, expect, it, vi } from 'vitest';
import { createSoundEngine, listAudioOutputDevices, setAudioOutputDevice, setSoundEngineMuted } from './engine';
import { HtmlAudioEngine, RENDER_SLICE_MS } from './html-engine';
import { encodeWav16Mono, midiToFrequency, renderNoteSamples } from './synth';
import { FakeAudioContext, fakeHtmlEnv, fakeShell } from './test-support/fake-audio';
import { WebAudioEngine } from './webaudio-engine';

const flush = () => new Promise((ok) => setTimeout(ok, 0));

function inShell(answer?: (cmd: string, args: Record<string, unknown>) => unknown) {
  const shell = fakeShell(answer);
  vi.stubGlobal('window', shell.window);
  return shell;
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('native engine through the facade', () => {
  it.each([
    [0, 1],
    [300, 127],
    [64.7, 64],
    [100, 100]
  ])('note-on with velocity %d sends %d', async (velocity, sent) => {
    const shell = inShell();
    createSoundEngine('native').noteOn(60, velocity);
    await flush();
    expect(shell.calls).toEqual([
      { cmd: 'audio_set_muted', args: { muted: false } },
      { cmd: 'audio_note_on', args: { note: 60, velocity: sent } }
    ]);
  });

  it('ensureRunning sends mute, volume and ensure in order and answers the last', async () => {
    const shell = inShell((cmd) => (cmd === 'audio_ensure' ? true : null));
    const synth = createSoundEngine('native');
    expect(await synth.ensureRunning()).toBe(true);
    expect(shell.names()).toEqual(['audio_set_muted', 'audio_set_muted', 'audio_set_volume', 'audio_ensure']);
    expect(synth.state).toBe('running');
  });

  it('answers false when the stream cannot open, and outside the shell without a command', async () => {
    inShell((cmd) => {
      if (cmd === 'audio_ensure') throw new Error('no device');
      return null;
    });
    const synth = createSoundEngine('native');
    expect(await synth.ensureRunning()).toBe(false);
    expect(synth.state).toBe('none');
    vi.unstubAllGlobals();
    expect(await createSoundEngine('native').ensureRunning()).toBe(false);
  });

  it('muted: no note-on or blip, but note-offs still go out', async () => {
    const shell = inShell();
    const synth = createSoundEngine('native');
    synth.muted = true;
    synth.noteOn(60);
    synth.blip();
    synth.noteOff(60);
    await flush();
    expect(shell.calls).toEqual([
      { cmd: 'audio_set_muted', args: { muted: true } },
      { cmd: 'audio_set_muted', args: { muted: true } },
      { cmd: 'audio_note_off', args: { note: 60 } }
    ]);
  });

  it('setSoundEngineMuted tells the native side at once; a direct mute waits for the next note', async () => {
    const shell = inShell();
    const synth = createSoundEngine('native');
    setSoundEngineMuted(synth, true);
    await flush();
    expect(shell.calls).toEqual([{ cmd: 'audio_set_muted', args: { muted: true } }]);
    shell.calls.length = 0;
    synth.muted = false;
    await flush();
    expect(shell.calls).toEqual([]);
    synth.noteOn(62);
    await flush();
    expect(shell.names()).toEqual(['audio_set_muted', 'audio_note_on']);
    expect(shell.calls[0].args).toEqual({ muted: false });
  });
});

describe('facade', () => {
  it('switching engines releases every note first; the same id does nothing', async () => {
    const shell = inShell();
    const html = fakeHtmlEnv();
    const ctx = new FakeAudioContext();
    const synth = createSoundEngine('webaudio', { audioContext: () => ctx, htmlEnv: html.env });
    await synth.resume();
    synth.noteOn(60);
    synth.setEngine('webaudio');
    await flush();
    expect(shell.calls).toEqual([]);
    expect(ctx.oscillators.every((o) => o.stopped.length === 0)).toBe(true);
    synth.setEngine('html');
    await flush();
    expect(synth.engine).toBe('html');
    expect(ctx.oscillators.every((o) => o.stopped.length === 1)).toBe(true);
    expect(shell.names()).toEqual(['audio_all_off']);
  });

  it.each([
    ['native', 'native'],
    ['webaudio', 'webaudio'],
    ['html', 'html'],
    ['bogus', 'html']
  ])('engine id %s selects %s', (id, engine) => {
    expect(createSoundEngine(id).engine).toBe(engine);
  });

  it('volume reaches the native side whatever engine is current', async () => {
    const shell = inShell();
    createSoundEngine('html', { htmlEnv: fakeHtmlEnv().env }).setVolume(1.7);
    await flush();
    expect(shell.calls).toEqual([{ cmd: 'audio_set_volume', args: { volume: 1 } }]);
  });

  it('ensureRunning on another engine is cheap once it runs', async () => {
    const ctx = new FakeAudioContext('suspended');
    const synth = createSoundEngine('webaudio', { audioContext: () => ctx });
    expect(await synth.ensureRunning()).toBe(true);
    expect(await synth.ensureRunning()).toBe(true);
    expect(ctx.resumeCalls).toBe(1);
  });
});

describe('output devices', () => {
  it('outside the shell: an empty list, no command, and selecting does nothing', async () => {
    expect(await listAudioOutputDevices()).toEqual([]);
    await expect(setAudioOutputDevice('alsa:hw:1')).resolves.toBeUndefined();
  });

  it('lists the native devices, and an empty list when listing fails', async () => {
    const devices = [{ id: 'alsa:default', name: 'Default', isDefault: true }];
    inShell(() => devices);
    expect(await listAudioOutputDevices()).toEqual(devices);
    inShell(() => {
      throw new Error('no ALSA');
    });
    expect(await listAudioOutputDevices()).toEqual([]);
  });

  it.each([
    ['  alsa:hw:1 ', 'alsa:hw:1'],
    ['   ', null],
    [null, null],
    [undefined, null]
  ])('selecting %j sends %j', async (id, sent) => {
    const shell = inShell();
    await setAudioOutputDevice(id);
    expect(shell.calls).toEqual([{ cmd: 'audio_set_output_device', args: { deviceId: sent } }]);
  });

  it('a failing selection reaches the caller', async () => {
    inShell(() => {
      throw new Error('device busy');
    });
    await expect(setAudioOutputDevice('alsa:hw:1')).rejects.toThrow('device busy');
  });
});

describe('Web Audio engine', () => {
  it('a note is four partials with a velocity-scaled attack, released over 0.28 s', async () => {
    const ctx = new FakeAudioContext();
    const engine = new WebAudioEngine(() => ctx);
    await engine.resume();
    ctx.currentTime = 2;
    engine.noteOn(69, 127);
    expect(ctx.oscillators.map((o) => o.frequency.value)).toEqual([440, 880, 1320, 1760]);
    const noteGain = ctx.gains[1].gain;
    expect(noteGain.log).toEqual(['set 0.0001 @2', 'exp 0.45 @2.08', `exp ${0.7 * 0.45} @2.5`]);
    ctx.currentTime = 3;
    engine.noteOff(69);
    expect(noteGain.log.slice(3)).toEqual(['cancel @3', 'set 0.0001 @3', `exp 0.0001 @${3 + 0.28}`]);
    expect(ctx.oscillators.map((o) => o.stopped)).toEqual([[3.32], [3.32], [3.32], [3.32]]);
  });

  it('plays nothing while suspended or muted, and tries to resume at most twice', async () => {
    const ctx = new FakeAudioContext('suspended', () => undefined);
    const engine = new WebAudioEngine(() => ctx);
    expect(await engine.resume()).toBe(false);
    expect(ctx.resumeCalls).toBe(2);
    engine.noteOn(60);
    ctx.state = 'running';
    engine.muted = true;
    engine.noteOn(60);
    expect(ctx.oscillators).toHaveLength(0);
  });

  it('has no state before its context exists and none without Web Audio', async () => {
    const engine = new WebAudioEngine(() => null);
    expect(engine.state).toBe('none');
    expect(await engine.resume()).toBe(false);
  });
});

describe('html engine', () => {
  // Byte comparison without a diff of 264 kB on failure.
  async function sameBytes(blob: Blob, expected: ArrayBuffer) {
    return Buffer.from(await blob.arrayBuffer()).equals(Buffer.from(expected));
  }

  it('plays notes outside 21..108 with the nearest rendered sound', async () => {
    const fx = fakeHtmlEnv();
    const engine = new HtmlAudioEngine(fx.env);
    engine.noteOn(10);
    engine.noteOn(120);
    expect(engine.renderedNotes).toEqual([21, 108]);
    await flush();
    const low = fx.blobs.get(fx.elements.find((e) => e.src !== '' && e.log.length > 0)!.src)!;
    expect(await sameBytes(low, encodeWav16Mono(renderNoteSamples(midiToFrequency(21), 3, 0.5)))).toBe(true);
  });

  it('warm-up renders 48..84 in slices without holding the page, and fills the pool', async () => {
    const fx = fakeHtmlEnv();
    // Every look at the clock costs a millisecond, so a slice ends after a few chunks.
    fx.scheduler.now = () => (fx.frames.time += 1);
    const engine = new HtmlAudioEngine(fx.env);
    let ready = false;
    const warm = engine.warmUp().then(() => (ready = true));
    expect(engine.renderedNotes).toEqual([]);
    expect(fx.elements).toHaveLength(8);
    expect(engine.warmUp()).toBe(engine.warmUp());
    const tasks = fx.scheduler.drain();
    await warm;
    expect(ready).toBe(true);
    expect(tasks).toBeGreaterThan(37);
    expect(tasks).toBeGreaterThan((37 * 132300) / 4096 / RENDER_SLICE_MS);
    expect(engine.renderedNotes).toEqual(Array.from({ length: 37 }, (_, i) => 48 + i));
    // Rendering in pieces gives the same file as rendering at once.
    const url60 = [...fx.blobs.keys()][60 - 48];
    expect(await sameBytes(fx.blobs.get(url60)!, encodeWav16Mono(renderNoteSamples(midiToFrequency(60), 3, 0.5)))).toBe(
      true
    );
    await engine.warmUp();
    expect(fx.scheduler.tasks).toHaveLength(0);
  }, 60_000); // renders 37 notes: seconds on a busy machine

  it('a note asked for during warm-up is rendered at once and not twice', () => {
    const fx = fakeHtmlEnv();
    const engine = new HtmlAudioEngine(fx.env);
    void engine.warmUp();
    engine.noteOn(70);
    expect(engine.renderedNotes).toEqual([70]);
    fx.scheduler.drain();
    expect(fx.blobs.size).toBe(37);
  }, 60_000);

  it('warm-up does nothing without object URLs', async () => {
    const fx = fakeHtmlEnv({ noObjectUrls: true });
    const engine = new HtmlAudioEngine(fx.env);
    await engine.warmUp();
    expect(fx.scheduler.tasks).toHaveLength(0);
    expect(await engine.resume()).toBe(false);
    expect(engine.state).toBe('suspended');
  });

  it('a re-struck note fades the old element out over 280 ms while the new one fades in over 80 ms', async () => {
    const fx = fakeHtmlEnv();
    const engine = new HtmlAudioEngine(fx.env);
    engine.setVolume(1);
    engine.noteOn(60, 127);
    await flush();
    fx.frames.advance(100);
    const first = fx.elements.find((e) => e.log.some((l) => l.startsWith('play')))!;
    expect(first.volume).toBeCloseTo(1);
    engine.noteOn(60, 127);
    await flush();
    const second = fx.elements.filter((e) => e.log.some((l) => l.startsWith('play')))[1];
    fx.frames.advance(80);
    expect(second.volume).toBeCloseTo(1);
    expect(first.volume).toBeGreaterThan(0.5);
    expect(first.log).not.toContain('load');
    fx.frames.advance(210);
    expect(first.volume).toBe(0);
    expect(first.log.slice(-2)).toEqual(['pause', 'load']);
    expect(engine.state).toBe('running');
  });

  it('a refused play leaves the engine suspended and gives the element back', async () => {
    const fx = fakeHtmlEnv({ refusePlay: true });
    const engine = new HtmlAudioEngine(fx.env);
    expect(await engine.resume()).toBe(false);
    expect(engine.state).toBe('suspended');
    engine.noteOn(60);
    await flush();
    expect(engine.state).toBe('suspended');
    fx.state.refusePlay = false;
    expect(await engine.resume()).toBe(true);
    expect(engine.state).toBe('running');
  });

  it('velocity and volume set the element volume once the fade-in ends', async () => {
    const fx = fakeHtmlEnv();
    const engine = new HtmlAudioEngine(fx.env);
    engine.noteOn(60, 10); // velocity gain floors at 0.15
    await flush();
    fx.frames.advance(100);
    const el = fx.elements.find((e) => e.log.some((l) => l.startsWith('play')))!;
    expect(el.volume).toBeCloseTo(0.9 * 0.15);
    engine.setVolume(0.5);
    expect(el.volume).toBeCloseTo(0.5 * 0.15);
    engine.muted = true;
    engine.setVolume(0.5);
    expect(el.volume).toBe(0);
  });

  it('a blip is cleaned up once, at its end or after its time, whichever comes first', async () => {
    const fx = fakeHtmlEnv();
    const engine = new HtmlAudioEngine(fx.env);
    engine.blip(0.12);
    await flush();
    const el = fx.elements.find((e) => e.log.some((l) => l.startsWith('play')))!;
    const url = el.log[0].slice(5);
    fx.frames.time += 450;
    fx.scheduler.fireDue();
    el.ended.forEach((fn) => fn());
    expect(fx.revoked).toEqual([url]);
    expect(el.log.filter((l) => l === 'load')).toHaveLength(1);
  });
});
