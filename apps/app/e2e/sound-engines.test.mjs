// The page sound engines in Debian's chromium with its real Web Audio and audio elements. This
// machine has no sound card; chromium still runs an AudioContext and plays audio elements (to
// no device), so both engines are tested for real here. Waits poll with a deadline, since frames
// and the audio thread run late on a busy machine.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './harness.mjs';
import { serveServicesPage } from './services-page.mjs';

let server, browser, page;
before(async () => {
  server = await serveServicesPage('http://127.0.0.1:9');
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.goto(server.url + '/');
  await page.waitForSelector('[data-ready="1"]', { state: 'attached' });
  await page.evaluate(() => {
    window.until = async (condition, ms = 5000) => {
      const end = performance.now() + ms;
      while (!condition() && performance.now() < end) await new Promise((r) => setTimeout(r, 20));
      return condition();
    };
  });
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
    const advanced = await window.until(() => ctx.currentTime > t0);
    const html = window.services.sound.createSoundEngine('html');
    return { context: ctx.state, advanced, html: await html.resume(), htmlState: html.state };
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
    const bins = new Float32Array(analyser.frequencyBinCount);
    const loudest = () => {
      analyser.getFloatFrequencyData(bins);
      let peak = 1;
      for (let i = 2; i < bins.length; i++) if (bins[i] > bins[peak]) peak = i;
      return { hz: (peak * real.sampleRate) / analyser.fftSize, level: bins[peak] };
    };
    const synth = window.services.sound.createSoundEngine('webaudio', { audioContext: () => ctx });
    const ok = await synth.resume();
    synth.noteOn(69, 127);
    await window.until(() => loudest().level > -40);
    const sounding = loudest();
    synth.allOff();
    await window.until(() => loudest().level < sounding.level - 40);
    return { ok, state: synth.state, sounding, after: loudest().level };
  });
  assert.equal(result.ok, true);
  assert.equal(result.state, 'running');
  assert.ok(Math.abs(result.sounding.hz - 440) < 10, `loudest at ${result.sounding.hz} Hz`);
  assert.ok(result.sounding.level > -40, `note level ${result.sounding.level} dB`);
  assert.ok(result.after < result.sounding.level - 40, `still ${result.after} dB after all-off`);
});

test('the html engine warms up 48..84, plays a note on an element and releases it', async () => {
  const result = await page.evaluate(async () => {
    const { sound } = window.services;
    const env = sound.browserHtmlAudioEnv();
    const elements = [];
    const create = env.createAudio;
    env.createAudio = () => {
      const el = create();
      elements.push(el);
      return el;
    };
    const engine = new sound.HtmlAudioEngine(env);
    await engine.warmUp();
    const rendered = engine.renderedNotes;
    const ok = await engine.resume();
    engine.noteOn(60, 127);
    const playing = () => elements.filter((el) => !el.paused && el.currentTime > 0);
    await window.until(() => playing().length === 1 && playing()[0].volume > 0.899);
    const volume = playing()[0]?.volume;
    const count = playing().length;
    engine.noteOff(60);
    await window.until(() => elements.every((el) => el.paused));
    return {
      rendered: [rendered.length, rendered[0], rendered.at(-1)],
      ok,
      state: engine.state,
      playing: count,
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
