// Typed wrappers of the native video commands and the fetch progress event. Outside the shell
// each call rejects and listening does nothing.
import {
  invokeCommand,
  listen,
  readShellFile,
  type Unlisten,
  type YoutubeAudioFetch,
  type YoutubeCacheSize,
  type YoutubeFetchProgress,
  type YoutubeMidiFile,
  type YoutubeSearchResponse
} from '../shell';
import { translate } from '../i18n';

export type YoutubeFetchStage = YoutubeFetchProgress['stage'];
export const YOUTUBE_FETCH_STAGES: readonly YoutubeFetchStage[] = Object.freeze([
  'tools',
  'probe',
  'download',
  'extract'
]);

export async function clearYoutubeCache(): Promise<void> {
  await invokeCommand('youtube_clear_cache');
}

export function getYoutubeCacheSize(): Promise<YoutubeCacheSize> {
  return invokeCommand('youtube_cache_size');
}

const MIB = 1048576;

/** Whole megabytes in the user's language ("12 MB", "12 МБ"), at least 1 for any content. */
export function formatCacheSize(bytes: number): string {
  const n = !Number.isFinite(bytes) || !(bytes > 0) ? 0 : Math.max(1, Math.round(bytes / MIB));
  return translate('ui.size.mb', { n });
}

export function fetchYoutubeAudio(url: string, videoId: string): Promise<YoutubeAudioFetch> {
  return invokeCommand('youtube_fetch_audio', { url, videoId });
}

/** Ends the native fetch of this video (its tool runs); the fetch then rejects with youtube:failed. */
export async function cancelYoutubeFetch(videoId: string): Promise<void> {
  await invokeCommand('youtube_cancel_fetch', { videoId });
}

export function searchYoutube(query: string): Promise<YoutubeSearchResponse> {
  return invokeCommand('youtube_search', { query, limit: null });
}

/** The event's payload as the pages read it: unknown stages count as the download. */
export function readFetchProgress(payload: unknown): YoutubeFetchProgress {
  const p = (payload && typeof payload === 'object' ? payload : {}) as Record<string, unknown>;
  const stage = YOUTUBE_FETCH_STAGES.includes(p.stage as YoutubeFetchStage)
    ? (p.stage as YoutubeFetchStage)
    : 'download';
  const progress = typeof p.progress === 'number' && Number.isFinite(p.progress) ? p.progress : null;
  return { videoId: typeof p.videoId === 'string' ? p.videoId : '', stage, progress };
}

export function listenYoutubeFetchProgress(callback: (progress: YoutubeFetchProgress) => void): Promise<Unlisten> {
  return listen<unknown>('youtube-fetch-progress', (event) => callback(readFetchProgress(event.payload)));
}

/** The fetched audio file's bytes, streamed from the shell rather than as base64. */
export function readYoutubeAudioBytes(videoId: string): Promise<Uint8Array> {
  return readShellFile('youtube_read_audio', videoId);
}

export function readYoutubeMidi(
  videoId: string,
  engineId: string,
  title?: string | null
): Promise<YoutubeMidiFile | null> {
  return invokeCommand('youtube_read_midi', { videoId, engineId, title: title ?? null });
}

export function writeYoutubeMidi(
  videoId: string,
  engineId: string,
  base64: string,
  title?: string | null
): Promise<YoutubeMidiFile> {
  return invokeCommand('youtube_write_midi', { videoId, engineId, base64, title: title ?? null });
}
