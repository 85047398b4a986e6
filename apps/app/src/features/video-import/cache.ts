// The per-video cache as the import job uses it: a stored transcription answers at once,
// otherwise the fetched audio is decoded, transcribed and its MIDI file stored. Loaded by the
// job on first use, so pages that never import a video do not carry the audio decoding.
import { decodeAudioAt, DEFAULT_AMT_ENGINE_ID, resolveAmtEngine } from '$shared/lib/amt';
import { reportError } from '$shared/lib/errors';
import type { YoutubeMidiFile } from '$shared/lib/shell';
import {
  base64ToBytes,
  bytesToBase64,
  readYoutubeAudioBytes,
  readYoutubeMidi,
  writeYoutubeMidi,
  youtubeErrorCode
} from '$shared/lib/youtube';
import { youtubeTranscriber, type AmtRunOptions } from './transcriber';

export { base64ToBytes, bytesToBase64 };

export interface YoutubeAmtResult {
  midiBase64: string;
  midiPath: string;
  fileName: string;
  noteCount: number;
  fromCache: boolean;
}

function fromFile(file: YoutubeMidiFile, noteCount: number, fromCache: boolean): YoutubeAmtResult {
  return { midiBase64: file.base64, midiPath: file.path, fileName: file.fileName, noteCount, fromCache };
}

export async function tryYoutubeMidiCache(
  videoId: string,
  engineId: string = DEFAULT_AMT_ENGINE_ID,
  title?: string | null
): Promise<YoutubeAmtResult | null> {
  let hit: YoutubeMidiFile | null;
  try {
    hit = await readYoutubeMidi(videoId, engineId, title);
  } catch (err) {
    reportError(youtubeErrorCode(err));
    throw err;
  }
  return hit ? fromFile(hit, 0, true) : null;
}

export async function runYoutubeAmt(
  videoId: string,
  engineId: string = DEFAULT_AMT_ENGINE_ID,
  options: AmtRunOptions = {},
  title?: string | null
): Promise<YoutubeAmtResult> {
  const hit = await readYoutubeMidi(videoId, engineId, title);
  if (hit) return fromFile(hit, 0, true);
  options.onStage?.('prepare');
  const audio = await readYoutubeAudioBytes(videoId);
  const buffer = await decodeAudioAt(audio, resolveAmtEngine(engineId).inputSampleRate);
  const midi = await youtubeTranscriber()(buffer, engineId, options);
  const written = await writeYoutubeMidi(videoId, engineId, bytesToBase64(midi.midiBytes), title);
  return fromFile(written, midi.noteCount, false);
}
