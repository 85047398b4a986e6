import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';

const telemetry = vi.hoisted(() => ({
  trackConvert: vi.fn(async (..._args: unknown[]) => null),
  trackClientError: vi.fn(async (..._args: unknown[]) => null)
}));
vi.mock('$shared/lib/telemetry', async (importOriginal) => ({
  ...(await importOriginal<typeof import('$shared/lib/telemetry')>()),
  ...telemetry
}));

import { applyDeveloperSettings } from '$shared/lib/debug';
import { fakeVideoShell, type FakeVideoShell } from './test-support/video-shell';
import './cache';
import {
  getYoutubeJob,
  isYoutubeJobActive,
  resetYoutubeJob,
  resetYoutubeJobsForTests,
  setYoutubeJobEngine,
  startYoutubeJob,
  subscribeYoutubeJob,
  type YoutubeJobState
} from './job';
import {
  configureYoutubeImport,
  type AmtRunOptions,
  type TranscribeAudioToMidi,
  type TranscribedMidi
} from './transcriber';
import { youtubeErrorCode, youtubeErrorMessage, youtubeErrorReason, youtubeErrorRetryable } from '$shared/lib/youtube';
import { formatMessage } from '$shared/lib/i18n';

const URL_A = 'https://www.youtube.com/watch?v=aaaaaaaaaaa';
const URL_B = 'https://www.youtube.com/watch?v=bbbbbbbbbbb';
const MIDI = (id: string, engine = 'basic-pitch-tfjs') => ({
  base64: 'TVRoZA==',
  path: `/cache/midi-saved/youtube/${id}__${engine}.mid`,
  videoId: id,
  fileName: `${id}__${engine}.mid`,
  engineId: engine,
  fromCache: true
});

let shell: FakeVideoShell;
let prepareEngine: Mock<(engineId: string) => void>;
let records: YoutubeJobState[];
let transcribe: {
  run: Mock<TranscribeAudioToMidi>;
  finish: (m: TranscribedMidi) => void;
  fail: (e: unknown) => void;
  options: () => AmtRunOptions;
};

function scriptedTranscriber() {
  let finish: (m: TranscribedMidi) => void = () => {};
  let fail: (e: unknown) => void = () => {};
  let options: AmtRunOptions = {};
  const run = vi.fn<TranscribeAudioToMidi>((_audio, _engine, o = {}) => {
    options = o;
    return new Promise<TranscribedMidi>((res, rej) => {
      finish = res;
      fail = rej;
    });
  });
  return { run, finish: (m: TranscribedMidi) => finish(m), fail: (e: unknown) => fail(e), options: () => options };
}

const until = (cond: () => boolean) =>
  vi.waitFor(() => {
    if (!cond()) throw new Error('not yet');
  });

/** Lets the cache check miss and waits for the fetch. */
async function pastTheCache() {
  await until(() => shell.isWaiting('youtube_read_midi'));
  shell.resolve('youtube_read_midi', null);
  await until(() => shell.isWaiting('youtube_fetch_audio'));
}

/** Answers the fetch, lets the second cache look miss and waits for the transcription. */
async function transcribing() {
  shell.resolve('youtube_fetch_audio', { path: '/a.wav', videoId: 'aaaaaaaaaaa', title: null, durationSec: 1 });
  await until(() => shell.isWaiting('youtube_read_midi'));
  shell.resolve('youtube_read_midi', null);
  await until(() => transcribe.run.mock.calls.length === 1);
}

beforeEach(() => {
  resetYoutubeJobsForTests();
  applyDeveloperSettings(null);
  telemetry.trackConvert.mockClear();
  telemetry.trackClientError.mockClear();
  shell = fakeVideoShell({ youtube_read_audio: (a) => ({ base64: 'UklGRg==', videoId: a.videoId }) });
  vi.stubGlobal('window', shell.window);
  vi.stubGlobal(
    'OfflineAudioContext',
    class {
      decodeAudioData = async () => ({ duration: 2, numberOfChannels: 1, sampleRate: 22050 }) as unknown as AudioBuffer;
    }
  );
  transcribe = scriptedTranscriber();
  prepareEngine = vi.fn();
  configureYoutubeImport({ transcribe: transcribe.run, prepareEngine });
  records = [];
  subscribeYoutubeJob((j) => records.push(j));
  records.length = 0;
});

afterEach(() => {
  vi.unstubAllGlobals();
  configureYoutubeImport({ transcribe: null });
});

const summary = (j: YoutubeJobState) =>
  [j.status, j.phase, j.progress, j.fetchStage, j.amtStage].map((v) => (v === null ? '-' : String(v))).join(' ');

describe('video import job', () => {
  it('gets the engine ready while the audio is fetched, once the cache has missed', async () => {
    setYoutubeJobEngine('basic-pitch-ort');
    startYoutubeJob(URL_A, 'aaaaaaaaaaa');
    await pastTheCache();
    expect(prepareEngine.mock.calls).toEqual([['basic-pitch-ort']]);
  });

  it('answers a stored transcription of the chosen engine without fetching or telemetry', async () => {
    setYoutubeJobEngine('basic-pitch-ort');
    startYoutubeJob(URL_A, 'aaaaaaaaaaa');
    expect(getYoutubeJob()).toMatchObject({ status: 'queued', phase: 'fetch', url: URL_A, videoId: 'aaaaaaaaaaa' });
    await until(() => shell.isWaiting('youtube_read_midi'));
    expect(shell.resolve('youtube_read_midi', MIDI('aaaaaaaaaaa', 'basic-pitch-ort'))).toEqual({
      videoId: 'aaaaaaaaaaa',
      engineId: 'basic-pitch-ort',
      title: null
    });
    await until(() => getYoutubeJob().status === 'done');
    expect(getYoutubeJob()).toMatchObject({
      status: 'done',
      phase: null,
      progress: 1,
      title: null,
      audioPath: null,
      midiPath: MIDI('aaaaaaaaaaa', 'basic-pitch-ort').path,
      fileName: 'aaaaaaaaaaa__basic-pitch-ort.mid'
    });
    expect(records.map((r) => r.status)).toEqual(['queued', 'running', 'done']);
    expect(shell.names()).not.toContain('youtube_fetch_audio');
    expect(prepareEngine).not.toHaveBeenCalled();
    expect(shell.listening('youtube-fetch-progress')).toBe(0);
    expect(telemetry.trackConvert).not.toHaveBeenCalled();
  });

  it('fetches with progress, transcribes with stages and ends done with the stored file', async () => {
    startYoutubeJob(URL_A, 'aaaaaaaaaaa');
    await pastTheCache();
    expect(shell.listening('youtube-fetch-progress')).toBe(1);
    shell.emit('youtube-fetch-progress', { videoId: 'aaaaaaaaaaa', stage: 'probe', progress: null });
    shell.emit('youtube-fetch-progress', { videoId: 'zzzzzzzzzzz', stage: 'download', progress: 0.9 });
    shell.emit('youtube-fetch-progress', { videoId: 'aaaaaaaaaaa', stage: 'download', progress: 0.427 });
    shell.emit('youtube-fetch-progress', { videoId: 'aaaaaaaaaaa', stage: 'merge', progress: 1.7 });
    shell.emit('youtube-fetch-progress', { videoId: 'aaaaaaaaaaa', stage: 'extract', progress: 'x' });
    expect(
      shell.resolve('youtube_fetch_audio', { path: '/a.wav', videoId: 'aaaaaaaaaaa', title: null, durationSec: 9 })
    ).toEqual({ url: URL_A, videoId: 'aaaaaaaaaaa' });
    await until(() => shell.isWaiting('youtube_read_midi'));
    shell.resolve('youtube_read_midi', null);
    await until(() => transcribe.run.mock.calls.length === 1);
    const o = transcribe.options();
    o.onStage?.('engine');
    o.onEngineProgress?.(0.5);
    o.onStage?.('prepare');
    o.onStage?.('transcribe');
    o.onProgress?.(-0.2);
    o.onProgress?.(0.25);
    o.onStage?.('write');
    transcribe.finish({ midiBytes: new Uint8Array([77, 84, 104, 100]), noteCount: 12 });
    await until(() => shell.isWaiting('youtube_write_midi'));
    const written = shell.resolve('youtube_write_midi', { ...MIDI('aaaaaaaaaaa'), fromCache: false });
    expect(written).toMatchObject({ videoId: 'aaaaaaaaaaa', engineId: 'basic-pitch-tfjs', base64: 'TVRoZA==' });
    await until(() => getYoutubeJob().status === 'done');

    expect(records.map(summary)).toEqual([
      'queued fetch - - -',
      'running fetch - - -',
      'running fetch - probe -',
      'running fetch 0.427 download -',
      'running fetch 1 download -',
      'running fetch - extract -',
      'running amt - - prepare',
      'running engine - - engine',
      'running engine 0.5 - engine',
      'running amt - - prepare',
      'running amt - - transcribe',
      'running amt 0 - transcribe',
      'running amt 0.25 - transcribe',
      'running amt - - write',
      'done - 1 - -'
    ]);
    expect(telemetry.trackConvert.mock.calls).toEqual([['convert_ok']]);
    expect(shell.listening('youtube-fetch-progress')).toBe(0);
  });

  it('carries the fetched path and title through the transcription into the result', async () => {
    startYoutubeJob(URL_A, 'aaaaaaaaaaa');
    await pastTheCache();
    shell.resolve('youtube_fetch_audio', {
      path: '/a/full.wav',
      videoId: 'aaaaaaaaaaa',
      title: 'Clair: de/lune',
      durationSec: 3
    });
    await until(() => shell.isWaiting('youtube_read_midi'));
    expect(shell.resolve('youtube_read_midi', null)).toMatchObject({ title: 'Clair: de/lune' });
    await until(() => transcribe.run.mock.calls.length === 1);
    transcribe.options().onProgress?.(0.5);
    expect(getYoutubeJob()).toMatchObject({ audioPath: '/a/full.wav', title: 'Clair: de/lune' });
    transcribe.finish({ midiBytes: new Uint8Array([1]), noteCount: 1 });
    await until(() => shell.isWaiting('youtube_write_midi'));
    expect(shell.resolve('youtube_write_midi', MIDI('aaaaaaaaaaa'))).toMatchObject({ title: 'Clair: de/lune' });
    await until(() => getYoutubeJob().status === 'done');
    expect(getYoutubeJob()).toMatchObject({ audioPath: '/a/full.wav', title: 'Clair: de/lune', progress: 1 });
  });

  it('voids everything an older job does once a newer one started', async () => {
    startYoutubeJob(URL_A, 'aaaaaaaaaaa');
    await pastTheCache();
    setYoutubeJobEngine('transkun-ort');
    startYoutubeJob(URL_B, 'bbbbbbbbbbb');
    await until(() => shell.isWaiting('youtube_read_midi'));
    shell.resolve('youtube_read_midi', null);
    await until(() => shell.calls.filter((c) => c.cmd === 'youtube_fetch_audio').length === 2);
    const before = records.length;
    const afterB = getYoutubeJob();
    // The first job's progress, then its failure: the second job's record does not move.
    shell.emit('youtube-fetch-progress', { videoId: 'aaaaaaaaaaa', stage: 'download', progress: 0.5 });
    shell.reject('youtube_fetch_audio', 'youtube:network');
    await new Promise((r) => setTimeout(r, 0));
    expect(records.length).toBe(before);
    expect(getYoutubeJob()).toBe(afterB);
    expect(telemetry.trackConvert).not.toHaveBeenCalled();
    // The second job keeps its own engine and progress.
    shell.emit('youtube-fetch-progress', { videoId: 'bbbbbbbbbbb', stage: 'download', progress: 0.5 });
    expect(getYoutubeJob()).toMatchObject({ videoId: 'bbbbbbbbbbb', progress: 0.5 });
    shell.resolve('youtube_fetch_audio', { path: '/b.wav', videoId: 'bbbbbbbbbbb', title: null, durationSec: 1 });
    await until(() => shell.isWaiting('youtube_read_midi'));
    expect(shell.resolve('youtube_read_midi', MIDI('bbbbbbbbbbb', 'transkun-ort'))).toMatchObject({
      engineId: 'transkun-ort'
    });
    await until(() => getYoutubeJob().status === 'done');
    expect(getYoutubeJob().videoId).toBe('bbbbbbbbbbb');
    expect(shell.listening('youtube-fetch-progress')).toBe(0);
  });

  it('goes idle at once on reset; the finished transcription is still stored but publishes nothing', async () => {
    startYoutubeJob(URL_A, 'aaaaaaaaaaa');
    await pastTheCache();
    await transcribing();
    resetYoutubeJob();
    expect(getYoutubeJob().status).toBe('idle');
    expect(isYoutubeJobActive()).toBe(false);
    const before = records.length;
    transcribe.options().onProgress?.(0.9);
    transcribe.finish({ midiBytes: new Uint8Array([1]), noteCount: 1 });
    await until(() => shell.isWaiting('youtube_write_midi'));
    shell.resolve('youtube_write_midi', MIDI('aaaaaaaaaaa'));
    await new Promise((r) => setTimeout(r, 0));
    expect(records.length).toBe(before);
    expect(getYoutubeJob().status).toBe('idle');
    expect(telemetry.trackConvert).not.toHaveBeenCalled();
  });

  it('ends the native fetch of a job made stale, and only while that fetch runs', async () => {
    const cancels = () => shell.calls.filter((c) => c.cmd === 'youtube_cancel_fetch').map((c) => c.args);
    startYoutubeJob(URL_A, 'aaaaaaaaaaa');
    await pastTheCache();
    resetYoutubeJob();
    expect(cancels()).toEqual([{ videoId: 'aaaaaaaaaaa' }]);
    shell.reject('youtube_fetch_audio', 'youtube:failed');

    // A newer start ends the older fetch too; a finished fetch is not cancelled.
    startYoutubeJob(URL_A, 'aaaaaaaaaaa');
    await pastTheCache();
    startYoutubeJob(URL_B, 'bbbbbbbbbbb');
    expect(cancels()).toEqual([{ videoId: 'aaaaaaaaaaa' }, { videoId: 'aaaaaaaaaaa' }]);
    shell.reject('youtube_fetch_audio', 'youtube:failed');
    await until(() => shell.isWaiting('youtube_read_midi'));
    shell.resolve('youtube_read_midi', null);
    await until(() => shell.isWaiting('youtube_fetch_audio'));
    await transcribing();
    resetYoutubeJob();
    expect(cancels()).toHaveLength(2);
  });

  it('does nothing at all when reset before the job got going', async () => {
    startYoutubeJob(URL_A, 'aaaaaaaaaaa');
    resetYoutubeJob();
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.calls).toEqual([]);
    expect(records.map((r) => r.status)).toEqual(['queued', 'idle']);
  });

  it('ends failures in an error record with their code; convert_fail only past the cache check', async () => {
    startYoutubeJob(URL_A, 'aaaaaaaaaaa');
    await until(() => shell.isWaiting('youtube_read_midi'));
    shell.reject('youtube_read_midi', 'youtube:failed');
    await until(() => getYoutubeJob().status === 'error');
    expect(getYoutubeJob()).toMatchObject({ status: 'error', message: 'youtube:failed', url: URL_A, progress: null });
    expect(telemetry.trackConvert).not.toHaveBeenCalled();
    expect(telemetry.trackClientError).toHaveBeenCalledWith('youtube:failed');

    startYoutubeJob(URL_A, 'aaaaaaaaaaa');
    await pastTheCache();
    shell.reject('youtube_fetch_audio', 'youtube:private');
    await until(() => getYoutubeJob().status === 'error');
    expect(getYoutubeJob().message).toBe('youtube:private');
    expect(telemetry.trackConvert.mock.calls).toEqual([['convert_fail', 'youtube:private']]);
    expect(shell.listening('youtube-fetch-progress')).toBe(0);

    // A transcription that finds nothing, and one with no engine wired at all.
    for (const [wire, code] of [
      [true, 'youtube:amt_empty'],
      [false, 'youtube:amt_engine']
    ] as const) {
      configureYoutubeImport({ transcribe: wire ? transcribe.run : null });
      transcribe.run.mockClear();
      startYoutubeJob(URL_A, 'aaaaaaaaaaa');
      await pastTheCache();
      shell.resolve('youtube_fetch_audio', { path: '/a.wav', videoId: 'aaaaaaaaaaa', title: null, durationSec: 1 });
      await until(() => shell.isWaiting('youtube_read_midi'));
      shell.resolve('youtube_read_midi', null);
      if (wire) {
        await until(() => transcribe.run.mock.calls.length === 1);
        transcribe.fail(new Error(code));
      }
      await until(() => getYoutubeJob().status === 'error');
      expect(getYoutubeJob().message).toBe(code);
    }
  });

  it('calls listeners at once and then in subscription order until they leave', () => {
    const seen: string[] = [];
    const offA = subscribeYoutubeJob((j) => seen.push(`a:${j.status}`));
    subscribeYoutubeJob((j) => seen.push(`b:${j.status}`));
    startYoutubeJob(URL_A, 'aaaaaaaaaaa');
    offA();
    resetYoutubeJob();
    expect(seen).toEqual(['a:idle', 'b:idle', 'a:queued', 'b:queued', 'b:idle']);
  });
});

describe('video error codes', () => {
  const t = (key: string, params?: Record<string, string | number>) => formatMessage('en', key, params);

  it.each([
    ['youtube:network', 'youtube:network', 'Network error while contacting YouTube'],
    ['  YouTube:Too_Long · yt-dlp said so', 'youtube:too_long', 'Video is too long (max 15 minutes)'],
    [
      new Error('youtube:age_restricted'),
      'youtube:age_restricted',
      'This video is age-restricted and cannot be downloaded'
    ],
    ['youtube:weird | detail', 'youtube:weird', 'YouTube conversion failed'],
    ['network down', 'youtube:failed', 'YouTube conversion failed'],
    [{ message: 'Failed to fetch' }, 'youtube:failed', 'YouTube conversion failed'],
    [42, 'youtube:failed', 'YouTube conversion failed'],
    ['', 'youtube:failed', 'YouTube conversion failed']
  ])('%j gives %s', (error, code, message) => {
    expect(youtubeErrorCode(error)).toBe(code);
    expect(youtubeErrorMessage(code, t)).toBe(message);
  });

  it('reads reasons only after the prefix and shows the empty code as a plain failure', () => {
    expect(youtubeErrorReason('youtube:platform')).toBe('platform');
    expect(youtubeErrorReason('failed')).toBeNull();
    expect(youtubeErrorReason('')).toBeNull();
    expect(youtubeErrorMessage('', t)).toBe('Conversion failed');
    expect(youtubeErrorMessage('youtube:amt_empty', (k) => formatMessage('ru', k))).toBe(
      'В аудио не найдено ни одной ноты'
    );
  });

  it.each([
    ['youtube:network', true],
    ['youtube:network · timed out', true],
    ['youtube:failed', true],
    ['boom', true],
    ['youtube:tools', false],
    ['youtube:platform', false],
    ['youtube:private', false],
    ['youtube:too_long', false],
    ['youtube:amt_empty', false]
  ])('Retry after %j can help: %s', (code, retryable) => {
    expect(youtubeErrorRetryable(code)).toBe(retryable);
  });

  it('adds the detail with the debug switch on, never a second code', () => {
    applyDeveloperSettings({ debug: true });
    vi.spyOn(console, 'log').mockImplementation(() => {});
    expect(youtubeErrorCode(new Error('boom'))).toBe('youtube:failed · boom');
    expect(youtubeErrorCode('youtube:network')).toBe('youtube:network');
    expect(youtubeErrorMessage('youtube:network · HTTP 503', t)).toBe(
      'Network error while contacting YouTube (HTTP 503)'
    );
    applyDeveloperSettings(null);
    expect(youtubeErrorMessage('youtube:network · HTTP 503', t)).toBe('Network error while contacting YouTube');
  });
});
