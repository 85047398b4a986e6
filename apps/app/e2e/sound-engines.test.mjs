// The page sound engines in Debian's chromium with its real Web Audio and audio elements. This
// machine has no sound card; chromium still runs an AudioContext and plays audio elements (to
// no device), so both engines are tested for real here.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './harness.mjs';
import { serveTestPage } from './services-page.mjs';

let server, browser, page;
before(async () => {
  server = await serveTestPage('sound-page');
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.goto(server.url + '/');
  await page.waitForSelector('[data-ready="1"]', { state: 'attached' });
});
after(async () => {
  await browser?.close();
  await server?.close();
});

test('an AudioContext and an audio element reach "running" without a sound card', async () => {
  const states = await page.evaluate(async () => {
    const ctx = new AudioContext();
    await ctx.resume();
    const t0 = ctx.currentTime;
    await new Promise((ok) => setTimeout(ok, 200));
    const html = window.sound.createSoundEngine('html');
    return { context: ctx.state, advanced: ctx.currentTime > t0, html: await html.resume(), htmlState: html.state };
  });
  assert.deepEqual(states, { context: 'running', advanced: true, html: true, htmlState: 'running' });
});

test('the Web Audio engine sounds note 69 at 440 Hz and releases it', async () => {
  const result = await page.evaluate(async () => {
    const real = new AudioContext();
    const analyser = real.createAnalyser();
    analyser.fftSize = 8192;
    analyser.smoothingTimeConstant = 0;
    analyser.connect(real.destination);
    // The engine's output goes through the analyser; everything else is the real context.
    const ctx = {
      get state() {
        return real.state;
      },
      get currentTime() {
        return real.currentTime;
      },
      destination: analyser,
      resume: () => real.resume(),
      createGain: () => real.createGain(),
      createOscillator: () => real.createOscillator()
    };
    const synth = window.sound.createSoundEngine('webaudio', { audioContext: () => ctx });
    const ok = await synth.resume();
    synth.noteOn(69, 127);
    await new Promise((r) => setTimeout(r, 400));
    const bins = new Float32Array(analyser.frequencyBinCount);
    analyser.getFloatFrequencyData(bins);
    let peak = 0;
    for (let i = 1; i < bins.length; i++) if (bins[i] > bins[peak]) peak = i;
    const peakHz = (peak * real.sampleRate) / analyser.fftSize;
    const level = bins[peak];
    synth.allOff();
    await new Promise((r) => setTimeout(r, 600));
    analyser.getFloatFrequencyData(bins);
    return { ok, state: synth.state, peakHz, level, after: Math.max(...bins) };
  });
  assert.equal(result.ok, true);
  assert.equal(result.state, 'running');
  assert.ok(Math.abs(result.peakHz - 440) < 10, `loudest at ${result.peakHz} Hz`);
  assert.ok(result.level > -60, `note level ${result.level} dB`);
  assert.ok(result.after < result.level - 40, `still ${result.after} dB after all-off`);
});

test('the html engine warms up 48..84, plays a note on an element and releases it', async () => {
  const result = await page.evaluate(async () => {
    const env = window.sound.browserHtmlAudioEnv();
    const elements = [];
    const create = env.createAudio;
    env.createAudio = () => {
      const el = create();
      elements.push(el);
      return el;
    };
    const engine = new window.sound.HtmlAudioEngine(env);
    await engine.warmUp();
    const rendered = engine.renderedNotes;
    const ok = await engine.resume();
    engine.noteOn(60, 127);
    await new Promise((r) => setTimeout(r, 300));
    const playing = elements.filter((el) => !el.paused && el.currentTime > 0);
    const volume = playing[0]?.volume;
    engine.noteOff(60);
    await new Promise((r) => setTimeout(r, 500));
    return {
      rendered: [rendered.length, rendered[0], rendered.at(-1)],
      ok,
      state: engine.state,
      playing: playing.length,
      volume,
      stillPlaying: elements.filter((el) => !el.paused).length
    };
  });
  assert.deepEqual(result.rendered, [37, 48, 84]);
  assert.equal(result.ok, true);
  assert.equal(result.state, 'running');
  assert.equal(result.playing, 1);
  assert.ok(Math.abs(result.volume - 0.9) < 0.01, `volume ${result.volume}`);
  assert.equal(result.stillPlaying, 0);
});
