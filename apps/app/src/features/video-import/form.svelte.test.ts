import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const telemetry = vi.hoisted(() => ({
  trackConvert: vi.fn(async (..._args: unknown[]) => null),
  trackClientError: vi.fn(async (..._args: unknown[]) => null),
  trackSongOpen: vi.fn(async (..._args: unknown[]) => null)
}));
vi.mock('$shared/lib/telemetry', async (importOriginal) => ({
  ...(await importOriginal<typeof import('$shared/lib/telemetry')>()),
  ...telemetry
}));

import { formatMessage, type Translate } from '$shared/lib/i18n';
import { bytesToBase64, formatCacheSize, parseYoutubeUrl } from '$shared/lib/youtube';
import {
  createEtaState,
  createYoutubeImportForm,
  openYoutubeJobResult,
  updateEtaState,
  youtubeJobStatusLine,
  youtubeJobStatusText,
  youtubeMidiFileName,
  type EtaState
} from './form.svelte';
import {
  IDLE_YOUTUBE_JOB,
  getYoutubeJob,
  resetYoutubeJobsForTests,
  startYoutubeJob,
  type YoutubeJobState
} from './job';
import { amtStageText, formatEta } from './progress';
import { fakeVideoShell, type FakeVideoShell } from './test-support/video-shell';
import { configureYoutubeImport } from './transcriber';

const en: Translate = (key, params) => formatMessage('en', key, params);
const ru: Translate = (key, params) => formatMessage('ru', key, params);
const MIDI_FILE = new URL('../../shared/lib/music/fixtures/5432gone_redfarn.mid', import.meta.url);
const midiBase64 = bytesToBase64(new Uint8Array(readFileSync(MIDI_FILE)));

const job = (over: Partial<YoutubeJobState>): YoutubeJobState => ({
  ...IDLE_YOUTUBE_JOB,
  status: 'running',
  phase: 'fetch',
  url: 'https://www.youtube.com/watch?v=aaaaaaaaaaa',
  videoId: 'aaaaaaaaaaa',
  ...over
});

describe('video links', () => {
  const canonical = 'https://www.youtube.com/watch?v=dQw4w9WgXcQ';
  it.each([
    'https://youtu.be/dQw4w9WgXcQ',
    'https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42',
    'https://m.youtube.com/shorts/dQw4w9WgXcQ',
    'youtube.com/watch?v=dQw4w9WgXcQ',
    '  http://music.youtube.com/embed/dQw4w9WgXcQ  ',
    'https://WWW.YOUTU.BE/dQw4w9WgXcQ?si=x'
  ])('%s gives the one canonical address', (text) => {
    expect(parseYoutubeUrl(text)).toEqual({ ok: true, videoId: 'dQw4w9WgXcQ', canonicalUrl: canonical });
  });

  it.each([
    ['https://youtu.be/dQw4w9WgXc', 'invalid'],
    ['https://vimeo.com/watch?v=dQw4w9WgXcQ', 'invalid'],
    ['ftp://youtube.com/watch?v=dQw4w9WgXcQ', 'invalid'],
    ['https://www.youtube.com/channel/dQw4w9WgXcQ', 'invalid'],
    ['https://evil.example/?u=youtube.com/watch?v=dQw4w9WgXcQ', 'invalid'],
    ['   ', 'empty']
  ])('%s is %s', (text, reason) => {
    expect(parseYoutubeUrl(text)).toEqual({ ok: false, reason });
  });
});

describe('progress texts and time estimates', () => {
  it.each([
    [job({ status: 'queued' }), 'Queued…', 'В очереди…'],
    [job({ fetchStage: 'tools' }), 'Preparing tools…', 'Подготовка инструментов…'],
    [job({ fetchStage: 'probe' }), 'Checking video…', 'Проверка ролика…'],
    [job({ fetchStage: 'download', progress: 0.427 }), 'Downloading audio… 43%', 'Загрузка аудио… 43%'],
    [job({ fetchStage: 'download' }), 'Downloading audio…', 'Загрузка аудио…'],
    [job({ fetchStage: 'extract', progress: 0.5 }), 'Preparing audio…', 'Подготовка аудио…'],
    [job({ phase: 'engine', amtStage: 'engine', progress: 0.1 }), 'Preparing engine… 10%', 'Подготовка движка… 10%'],
    [job({ phase: 'engine', amtStage: 'engine' }), 'Preparing engine…', 'Подготовка движка…'],
    [job({ phase: 'engine', progress: 0.1 }), 'Preparing engine… 10%', 'Подготовка движка… 10%'],
    [job({ phase: 'engine', amtStage: 'download', progress: 0.1 }), 'Downloading engine… 10%', 'Загрузка движка… 10%'],
    [job({ phase: 'amt', amtStage: 'prepare' }), 'Preparing audio…', 'Подготовка аудио…'],
    [
      job({ phase: 'amt', amtStage: 'transcribe', progress: 0.996 }),
      'Converting to MIDI… 100%',
      'Конвертация в MIDI… 100%'
    ],
    [job({ phase: 'amt' }), 'Converting to MIDI…', 'Конвертация в MIDI…'],
    [job({ phase: 'amt', amtStage: 'write' }), 'Saving MIDI…', 'Сохранение MIDI…'],
    [
      job({ status: 'error', message: 'youtube:too_long' }),
      'Video is too long (max 15 minutes)',
      'Ролик слишком длинный (макс. 15 минут)'
    ],
    [
      job({ status: 'error', message: 'youtube:nope' }),
      'YouTube conversion failed',
      'Не удалось сконвертировать ролик с YouTube'
    ],
    [job({ status: 'idle' }), '', '']
  ])('status text %#', (j, english, russian) => {
    expect(youtubeJobStatusText(j, en)).toBe(english);
    expect(youtubeJobStatusText(j, ru)).toBe(russian);
  });

  it('joins the estimate to the status text', () => {
    expect(youtubeJobStatusLine(job({ status: 'queued' }), null, en)).toBe('Queued…');
    expect(youtubeJobStatusLine(job({ fetchStage: 'probe' }), '~10 s', en)).toBe('Checking video… · ~10 s');
    expect(youtubeJobStatusText(job({ status: 'done' }), en)).toBe('Opened in Learn · MIDI (approximate)');
  });

  it('writes the estimate in seconds or minutes and names the engine stages', () => {
    expect([400, 10_000, 59_400, 59_600, 150_000].map((ms) => formatEta(ms, en))).toEqual([
      '~1 s',
      '~10 s',
      '~59 s',
      '~1 min',
      '~3 min'
    ]);
    expect(formatEta(150_000, ru)).toBe('~3 мин');
    expect([amtStageText('engine', null, ru), amtStageText('download', null, ru)]).toEqual([
      'Подготовка движка…',
      'Загрузка движка…'
    ]);
  });

  it('follows a running job through the clock: restarts per stage and keeps a long estimate through a drop', () => {
    vi.useFakeTimers();
    try {
      vi.setSystemTime(1_000_000);
      let eta: EtaState = createEtaState();
      const step = (ms: number, j: YoutubeJobState) => {
        vi.advanceTimersByTime(ms);
        eta = updateEtaState(j, eta, en);
        return eta.label;
      };
      // The clock starts once the download moves: the second spent connecting does not count.
      expect(step(0, job({ fetchStage: 'download', progress: 0 }))).toBeNull();
      expect(step(1_000, job({ fetchStage: 'download', progress: 0.05 }))).toBeNull();
      expect(step(9_000, job({ fetchStage: 'download', progress: 0.5 }))).toBe('~10 s');
      expect(youtubeJobStatusLine(job({ fetchStage: 'download', progress: 0.5 }), eta.label, en)).toBe(
        'Downloading audio… 50% · ~10 s'
      );
      // A new stage starts its own clock: nothing until its work has moved for a second.
      expect(step(100, job({ phase: 'amt', amtStage: 'transcribe', progress: 0 }))).toBeNull();
      expect(step(2_000, job({ phase: 'amt', amtStage: 'transcribe', progress: 0.25 }))).toBeNull();
      expect(step(5_000, job({ phase: 'amt', amtStage: 'transcribe', progress: 0.5 }))).toBe('~10 s');
      // Near the end of the stage the short new estimate is shown.
      expect(step(0, job({ phase: 'amt', amtStage: 'transcribe', progress: 0.976 }))).toBe('~1 s');
      expect(updateEtaState(job({ status: 'done' }), eta, en)).toEqual(createEtaState());
    } finally {
      vi.useRealTimers();
    }
  });

  it('writes cache sizes in whole megabytes, never 0 for a non-empty cache', () => {
    expect([1, 0, -5, Number.NaN, 3_670_016, 1_048_576 * 2.5].map(formatCacheSize)).toEqual([
      '1 MB',
      '0 MB',
      '0 MB',
      '0 MB',
      '4 MB',
      '3 MB'
    ]);
  });
});

describe('opening a finished job', () => {
  beforeEach(() => {
    telemetry.trackSongOpen.mockClear();
    telemetry.trackClientError.mockClear();
  });
  afterEach(() => configureYoutubeImport({ songContentId: () => null }));

  it('names the file after the title with unsafe characters replaced', () => {
    expect(youtubeMidiFileName(job({ title: 'AC/DC: T.N.T?' }))).toBe('AC_DC_ T.N.T_.mid');
    expect(youtubeMidiFileName(job({ title: 'a\\b%c*d|e"f<g>h' }))).toBe('a_b_c_d_e_f_g_h.mid');
    expect(youtubeMidiFileName(job({ fileName: 'x__basic-pitch-tfjs.mid' }))).toBe('x__basic-pitch-tfjs.mid');
    expect(youtubeMidiFileName(job({}))).toBe('youtube.mid');
  });

  it('opens a result once per key and tells the library key of the song', () => {
    const ids: string[] = [];
    configureYoutubeImport({
      songContentId: (source, id) => {
        ids.push(`${source}:${id}`);
        return `${source}:${id}`.length > 160 ? null : `${source}:${id}`;
      }
    });
    const done = job({ status: 'done', midiBase64, midiPath: '/m/a.mid', title: 'Song' });
    const r = openYoutubeJobResult(done, null, en);
    expect(r).toMatchObject({ kind: 'ok', fileName: 'Song.mid', key: '/m/a.mid' });
    expect(r.kind === 'ok' && r.piece.notes.length).toBeGreaterThan(0);
    expect(telemetry.trackSongOpen).toHaveBeenCalledWith('youtube:aaaaaaaaaaa');
    expect(openYoutubeJobResult(done, '/m/a.mid', en)).toEqual({ kind: 'skip' });
    expect(openYoutubeJobResult(job({ status: 'done' }), null, en)).toEqual({ kind: 'skip' });
    expect(openYoutubeJobResult(job({ status: 'done', midiBase64, videoId: null }), null, en)).toEqual({
      kind: 'skip'
    });
    // An id too long for a content key: the library's key function names nothing.
    openYoutubeJobResult(job({ status: 'done', midiBase64, videoId: 'x'.repeat(153) }), null, en);
    expect(telemetry.trackSongOpen).toHaveBeenLastCalledWith(null);
  });

  it('shows a file that does not parse with its reason and reports it', () => {
    const bad = job({ status: 'done', midiBase64: bytesToBase64(new Uint8Array([1, 2, 3])), midiPath: '/m/bad.mid' });
    const r = openYoutubeJobResult(bad, null, en);
    expect(r.kind).toBe('error');
    expect(r.kind === 'error' && r.message).toMatch(/^MIDI from YouTube could not be opened: .+/);
    expect(telemetry.trackClientError).toHaveBeenCalledWith('song:parse');
  });
});

describe('import form', () => {
  let shell: FakeVideoShell;
  let engine: string;
  let opened: Array<[unknown, string]>;
  let form: ReturnType<typeof createYoutubeImportForm>;
  let unmount: () => void;

  beforeEach(() => {
    resetYoutubeJobsForTests();
    telemetry.trackClientError.mockClear();
    shell = fakeVideoShell();
    vi.stubGlobal('window', shell.window);
    engine = 'basic-pitch-tfjs';
    opened = [];
    form = createYoutubeImportForm({
      engine: () => engine,
      available: () => true,
      onOpened: (piece, fileName) => opened.push([piece, fileName]),
      translate: en
    });
    unmount = form.mount('  ');
  });
  afterEach(() => {
    unmount();
    vi.unstubAllGlobals();
  });

  const until = (cond: () => boolean) =>
    vi.waitFor(() => {
      if (!cond()) throw new Error('not yet');
    });

  it('refuses empty and foreign links with their texts and codes', () => {
    form.submit();
    expect(form.errorText(en)).toBe('Paste a YouTube link');
    expect(form.errorText(ru)).toBe('Вставьте ссылку на YouTube');
    form.state.url = 'https://example.com/watch?v=dQw4w9WgXcQ';
    form.submit();
    expect(form.errorText(en)).toBe('Enter a valid YouTube link');
    expect(form.errorText(ru)).toBe('Введите правильную ссылку на YouTube');
    expect(telemetry.trackClientError.mock.calls.map((c) => c[0])).toEqual([
      'youtube:url_empty',
      'youtube:url_invalid'
    ]);
    form.setPlatformUnavailable();
    expect(form.errorText(en)).toBe('YouTube to MIDI is not available on this device');
    form.clearError();
    expect(form.errorText(en)).toBeNull();
    expect(shell.calls).toEqual([]);
  });

  it('starts the canonical link, ignores a second submit, opens the result and returns to idle', async () => {
    form.state.url = 'youtu.be/dQw4w9WgXcQ';
    form.submit();
    expect(form.state.url).toBe('https://www.youtube.com/watch?v=dQw4w9WgXcQ');
    expect(form.busy()).toBe(true);
    form.state.url = 'https://youtu.be/aaaaaaaaaaa';
    form.submit();
    expect(form.startConvert('https://youtu.be/aaaaaaaaaaa', 'aaaaaaaaaaa')).toBe(false);
    await until(() => shell.isWaiting('youtube_read_midi'));
    expect(form.statusLine(en)).toBe('Downloading audio…');
    shell.resolve('youtube_read_midi', {
      base64: midiBase64,
      path: '/m/d.mid',
      videoId: 'dQw4w9WgXcQ',
      fileName: 'dQw4w9WgXcQ__basic-pitch-tfjs.mid',
      engineId: 'basic-pitch-tfjs',
      fromCache: true
    });
    await until(() => opened.length === 1);
    expect(opened[0][1]).toBe('dQw4w9WgXcQ__basic-pitch-tfjs.mid');
    expect(getYoutubeJob().status).toBe('idle');
    expect(form.state.job?.status).toBe('idle');
    expect(shell.calls.filter((c) => c.cmd === 'youtube_read_midi')).toHaveLength(1);
  });

  it('retries a failed job with the engine chosen now, and cancel makes the job go idle', async () => {
    form.startConvert('https://www.youtube.com/watch?v=aaaaaaaaaaa', 'aaaaaaaaaaa');
    await until(() => shell.isWaiting('youtube_read_midi'));
    shell.reject('youtube_read_midi', 'youtube:network');
    await until(() => form.state.job?.status === 'error');
    expect(form.statusLine(en)).toBe('Network error while contacting YouTube');
    engine = 'transkun-ort';
    form.retry();
    await until(() => shell.isWaiting('youtube_read_midi'));
    expect(shell.resolve('youtube_read_midi', null)).toMatchObject({
      videoId: 'aaaaaaaaaaa',
      engineId: 'transkun-ort'
    });
    await until(() => shell.isWaiting('youtube_fetch_audio'));
    shell.emit('youtube-fetch-progress', { videoId: 'aaaaaaaaaaa', stage: 'download', progress: 0.25 });
    expect(form.statusLine(en)).toBe('Downloading audio… 25%');
    form.cancel();
    expect(form.state.job?.status).toBe('idle');
    expect(form.busy()).toBe(false);
    shell.resolve('youtube_fetch_audio', { path: '/a.wav', videoId: 'aaaaaaaaaaa', title: null, durationSec: 1 });
    await new Promise((r) => setTimeout(r, 0));
    expect(form.state.job?.status).toBe('idle');
  });

  it('opens nothing for a record that turns done without this form seeing it run', async () => {
    unmount();
    startYoutubeJob('https://www.youtube.com/watch?v=aaaaaaaaaaa', 'aaaaaaaaaaa');
    await until(() => shell.isWaiting('youtube_read_midi'));
    shell.resolve('youtube_read_midi', {
      base64: midiBase64,
      path: '/m/a.mid',
      videoId: 'aaaaaaaaaaa',
      fileName: 'a.mid',
      engineId: 'basic-pitch-tfjs',
      fromCache: true
    });
    await until(() => getYoutubeJob().status === 'done');
    unmount = form.mount();
    expect(form.state.job?.status).toBe('done');
    expect(opened).toEqual([]);
  });
});
