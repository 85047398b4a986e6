// The page's one video import job: cache check, native fetch, in-page transcription, stored MIDI.
// Every step compares its job's generation with the counter; a newer start or a reset makes the
// older job stale, so its later progress, result and errors publish nothing. The native fetch of
// a job made stale is cancelled, so a retry of the same video starts at once; its transcription
// is not stopped.
import { DEFAULT_AMT_ENGINE_ID } from '$shared/lib/amt';
import { flagsJobFinished, flagsJobStarted } from '$shared/lib/flags';
import type { Unlisten } from '$shared/lib/shell';
import { trackConvert } from '$shared/lib/telemetry';
import {
  cancelYoutubeFetch,
  fetchYoutubeAudio,
  listenYoutubeFetchProgress,
  type YoutubeFetchStage,
  youtubeErrorCode
} from '$shared/lib/youtube';
import { prepareYoutubeEngine, type AmtStage } from './transcriber';

export type YoutubeJobStatus = 'idle' | 'queued' | 'running' | 'done' | 'error';
export type YoutubeJobPhase = 'fetch' | 'engine' | 'amt';

export interface YoutubeJobState {
  status: YoutubeJobStatus;
  phase: YoutubeJobPhase | null;
  url: string | null;
  videoId: string | null;
  message: string | null;
  audioPath: string | null;
  midiPath: string | null;
  midiBase64: string | null;
  fileName: string | null;
  progress: number | null;
  title: string | null;
  fetchStage: YoutubeFetchStage | null;
  amtStage: AmtStage | null;
}

export type YoutubeJobListener = (job: YoutubeJobState) => void;

/** The record of no job: every member but the status null. */
export const IDLE_YOUTUBE_JOB: YoutubeJobState = Object.freeze({
  status: 'idle',
  phase: null,
  url: null,
  videoId: null,
  message: null,
  audioPath: null,
  midiPath: null,
  midiBase64: null,
  fileName: null,
  progress: null,
  title: null,
  fetchStage: null,
  amtStage: null
});

const IDLE = IDLE_YOUTUBE_JOB;
let current: YoutubeJobState = IDLE;
const listeners = new Set<YoutubeJobListener>();
let generation = 0;
let nextEngine: string = DEFAULT_AMT_ENGINE_ID;

function publish(job: YoutubeJobState): void {
  current = job;
  for (const listener of [...listeners]) {
    try {
      listener(job);
    } catch {
      // one view's failure must not keep the others from the record
    }
  }
}

function clamp01(p: number | null | undefined): number | null {
  if (typeof p !== 'number' || !Number.isFinite(p)) return null;
  return Math.min(1, Math.max(0, p));
}

export function getYoutubeJob(): YoutubeJobState {
  return current;
}

export function subscribeYoutubeJob(listener: YoutubeJobListener): () => void {
  // A wrapper per subscription, so one function subscribed twice is called twice.
  const entry: YoutubeJobListener = (job) => listener(job);
  listeners.add(entry);
  listener(current);
  return () => {
    listeners.delete(entry);
  };
}

export function setYoutubeJobEngine(engineId: string): void {
  nextEngine = engineId;
}

export function isYoutubeJobActive(status: YoutubeJobStatus = current.status): boolean {
  return status === 'queued' || status === 'running';
}

/** The video whose native fetch the current job awaits, if any. */
let fetching: string | null = null;

/** Makes the current job stale; a native fetch it still awaits is ended. */
function abandonJob(): void {
  generation += 1;
  if (fetching === null) return;
  cancelYoutubeFetch(fetching).catch(() => {});
  fetching = null;
}

/** The pages' cancel: the running job becomes stale and the record goes idle. */
export function resetYoutubeJob(): void {
  abandonJob();
  publish(IDLE);
}

export function startYoutubeJob(url: string, videoId: string): void {
  abandonJob();
  const g = generation;
  const engine = nextEngine;
  publish({ ...IDLE, status: 'queued', phase: 'fetch', url, videoId });
  queueMicrotask(() => void runJob(g, url, videoId, engine));
}

async function runJob(g: number, url: string, videoId: string, engine: string): Promise<void> {
  const stale = () => g !== generation;
  if (stale()) return;
  const base = { ...IDLE, status: 'running' as const, url, videoId };
  publish({ ...base, phase: 'fetch' });
  flagsJobStarted();
  let unlisten: Unlisten | null = null;
  let pastCache = false;
  try {
    const cache = await import('./cache');
    const hit = await cache.tryYoutubeMidiCache(videoId, engine, null);
    if (stale()) return;
    if (hit) {
      publish({
        ...base,
        status: 'done',
        midiPath: hit.midiPath,
        midiBase64: hit.midiBase64,
        fileName: hit.fileName,
        progress: 1
      });
      return;
    }
    pastCache = true;
    // The engine gets ready while the audio is fetched.
    prepareYoutubeEngine(engine);
    try {
      unlisten = await listenYoutubeFetchProgress((event) => {
        if (stale() || event.videoId !== videoId) return;
        publish({ ...base, phase: 'fetch', progress: clamp01(event.progress), fetchStage: event.stage });
      });
    } catch {
      // without progress the fetch still runs; the stage text stands in for the bar
    }
    fetching = videoId;
    const fetched = await fetchYoutubeAudio(url, videoId).finally(() => {
      if (!stale()) fetching = null;
    });
    if (stale()) return;
    const withAudio = { ...base, audioPath: fetched.path, title: fetched.title ?? null };
    let engineStage: AmtStage = 'engine';
    const result = await cache.runYoutubeAmt(
      videoId,
      engine,
      {
        onStage: (s) => {
          if (s === 'engine' || s === 'download') engineStage = s;
          if (!stale())
            publish({ ...withAudio, phase: s === 'engine' || s === 'download' ? 'engine' : 'amt', amtStage: s });
        },
        onEngineProgress: (p) => {
          if (!stale()) publish({ ...withAudio, phase: 'engine', progress: clamp01(p), amtStage: engineStage });
        },
        onProgress: (p) => {
          if (!stale()) publish({ ...withAudio, phase: 'amt', progress: clamp01(p), amtStage: 'transcribe' });
        }
      },
      withAudio.title
    );
    if (stale()) return;
    void trackConvert('convert_ok');
    publish({
      ...withAudio,
      status: 'done',
      midiPath: result.midiPath,
      midiBase64: result.midiBase64,
      fileName: result.fileName,
      progress: 1
    });
  } catch (err) {
    if (stale()) return;
    const code = youtubeErrorCode(err);
    if (pastCache) void trackConvert('convert_fail', code);
    publish({ ...IDLE, status: 'error', url, videoId, message: code });
  } finally {
    unlisten?.();
    flagsJobFinished();
  }
}

/** Tests only: forget every job, listener and engine choice. */
export function resetYoutubeJobsForTests(): void {
  generation = 0;
  fetching = null;
  current = IDLE;
  listeners.clear();
  nextEngine = DEFAULT_AMT_ENGINE_ID;
}
