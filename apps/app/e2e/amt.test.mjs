// The transcription engines in Debian's chromium on tones made with Debian's sox: both Basic Pitch
// engines, the converted ONNX model against the graph model it came from, and the resampling glue.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { BUILD_DIR, launchBrowser } from './harness.mjs';
import { serveTestPage } from './services-page.mjs';

let server, browser, page, dir;

/** A sox-made file as base64 (no dither: silence stays zeros); the last argument is the effects. */
function sox(name, args) {
  const file = join(dir, name);
  execFileSync('sox', ['-D', '-n', ...args.slice(0, -1), file, ...args.at(-1)]);
  return readFileSync(file).toString('base64');
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'keyloft-amt-'));
  server = await serveTestPage('amt-page', {}, [BUILD_DIR]);
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.goto(server.url + '/');
  await page.waitForSelector('[data-ready="1"]', { state: 'attached' });
});
after(async () => {
  await browser?.close();
  await server?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// Decodes the file in the page, brings it to the engine's rate (unless `raw`) and transcribes it.
function transcribe(engine, base64, { raw = false } = {}) {
  return page.evaluate(
    async ({ engine, base64, raw }) => {
      const amt = window.amt;
      const e = amt.getAmtEngine(engine);
      const decoded = await amt.decodeLocalAudio(amt.base64ToBytes(base64), raw ? 44100 : e.inputSampleRate);
      try {
        await e.load();
        const audio = raw ? decoded : await amt.toMonoAtSampleRate(decoded, e.inputSampleRate);
        const progress = [];
        const { notes } = await e.transcribe(audio, (p) => progress.push(p));
        const longest = notes.reduce((a, n) => (!a || n.durationSeconds > a.durationSeconds ? n : a), null);
        return { count: notes.length, longest: longest?.pitchMidi ?? null, progress, bends: !!longest?.pitchBends };
      } catch (error) {
        return { error: String(error.message) };
      }
    },
    { engine, base64, raw }
  );
}

describe('Basic Pitch engines on sox tones', { timeout: 600_000 }, () => {
  for (const engine of ['basic-pitch-tfjs', 'basic-pitch-ort']) {
    test(`${engine}: a 2 s 440 Hz sine is note 69, silence has no notes, 44100 Hz is refused`, async () => {
      const sine = sox('sine.wav', ['-r', '22050', '-c', '1', '-b', '16', ['synth', '2', 'sine', '440', 'vol', '0.5']]);
      const tone = await transcribe(engine, sine);
      assert.equal(tone.longest, 69, JSON.stringify(tone));
      assert.equal(tone.bends, true, 'Basic Pitch notes carry pitch bends');
      assert.equal(tone.progress.at(-1), 1);
      assert.ok(tone.progress.every((p, i) => p >= 0 && p <= 1 && (i === 0 || p >= tone.progress[i - 1])));

      const silence = sox('silence.wav', ['-r', '22050', '-c', '1', '-b', '16', ['trim', '0', '3']]);
      assert.deepEqual((await transcribe(engine, silence)).count, 0);

      // Decoding gives the context's rate; unresampled audio is not what the network takes.
      const wrong = sox('wrong.wav', ['-r', '44100', '-c', '2', '-b', '16', ['synth', '1', 'sine', '440']]);
      assert.deepEqual(await transcribe(engine, wrong, { raw: true }), { error: 'youtube:amt_engine' });
    });
  }

  test('the converted ONNX model gives the graph model’s outputs on real audio', async () => {
    // A plucked chord with noise: more than one pitch and every output busy.
    const chord = sox('chord.wav', [
      '-r',
      '22050',
      '-c',
      '1',
      '-b',
      '16',
      ['synth', '2', 'pluck', 'C4', 'pluck', 'E4', 'pluck', 'G4', 'pinknoise', 'remix', '-', 'vol', '0.5']
    ]);
    const agreement = await page.evaluate(async (base64) => {
      const amt = window.amt;
      const decoded = await amt.decodeLocalAudio(amt.base64ToBytes(base64), 22050);
      const audio = await amt.toMonoAtSampleRate(decoded, 22050);
      return amt.modelAgreement(audio.getChannelData(0));
    }, chord);
    for (const [name, { maxDiff, maxValue }] of Object.entries(agreement)) {
      assert.ok(maxValue > 0.05, `${name} is not trivially zero (${maxValue})`);
      assert.ok(maxDiff < 2e-3, `${name} differs by ${maxDiff}`);
    }
  });

  test('the glue mixes stereo to mono at the engine rate and passes mono at that rate through', async () => {
    const result = await page.evaluate(async () => {
      const amt = window.amt;
      const ctx = new OfflineAudioContext(2, 44100, 44100);
      const stereo = ctx.createBuffer(2, 44100, 44100);
      stereo.getChannelData(0).fill(0.5);
      stereo.getChannelData(1).fill(-0.1);
      const mono = await amt.toMonoAtSampleRate(stereo, 22050);
      const same = ctx.createBuffer(1, 22050, 22050);
      // Decoded at the engine's rate already: mixed, not rendered again.
      const atRate = ctx.createBuffer(2, 22050, 22050);
      atRate.getChannelData(0).fill(0.5);
      atRate.getChannelData(1).fill(-0.1);
      const mixed = await amt.toMonoAtSampleRate(atRate, 22050);
      return {
        mixed: [
          mixed.numberOfChannels,
          mixed.sampleRate,
          mixed.length,
          Math.round(mixed.getChannelData(0)[11025] * 1000) / 1000
        ],
        channels: mono.numberOfChannels,
        rate: mono.sampleRate,
        length: mono.length,
        middle: mono.getChannelData(0)[11025],
        passthrough: (await amt.toMonoAtSampleRate(same, 22050)) === same
      };
    });
    assert.deepEqual(
      { ...result, middle: Math.round(result.middle * 1000) / 1000 },
      {
        mixed: [1, 22050, 22050, 0.2],
        channels: 1,
        rate: 22050,
        length: 22050,
        middle: 0.2,
        passthrough: true
      }
    );
  });
});
