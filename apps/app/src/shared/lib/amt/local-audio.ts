// Importing an audio file from the device: decode it here (or hand it to the server), check its
// length, name it by its bytes, transcribe it and save the result as a "local" library item.
import { convertOnServer } from '$shared/lib/flags';
import { encodeWav16Mono } from '$shared/lib/sound';
import { trackConvert } from '$shared/lib/telemetry';
import { transcribeAudioToMidi, type AmtRunOptions } from './audio-to-midi';
import { BASIC_PITCH_SAMPLE_RATE, DEFAULT_AMT_ENGINE_ID, type AmtEngineId } from './engine-ids';
import { retryingOnce } from './engine-error';
import { prepareAmtEngine, resolveAmtEngine } from './registry';
import { markAmtStep } from './timing';

export const LOCAL_AUDIO_MAX_DURATION_SEC = 900;
export const LOCAL_AUDIO_EXTENSIONS = /\.(wav|mp3|m4a|ogg|aac|flac|webm)$/i;

export const LOCAL_ERROR_KEYS = {
  too_long: 'library.add.open.error.tooLong',
  decode: 'library.add.open.error.decode',
  amt_empty: 'library.add.open.error.amtEmpty',
  cancelled: 'library.add.open.error.cancelled',
  failed: 'library.add.open.error.failed',
  network: 'library.add.open.error.network'
} as const;
export type LocalErrorReason = keyof typeof LOCAL_ERROR_KEYS;

export interface LocalAudioIdentity {
  id: string;
  title: string;
}

/** What the import needs of the library and of the server client. */
export interface LocalAudioImportDeps<Song> {
  importTranscribedLocalMidi(midiBytes: Uint8Array, id: string, title: string, engineId: AmtEngineId): Promise<Song>;
  runLocalAudioAmtViaApi?(
    bytes: Uint8Array,
    fileName: string,
    options: AmtRunOptions,
    engineId: AmtEngineId
  ): Promise<Song>;
}

let providedDeps: LocalAudioImportDeps<unknown> | null = null;

/** Wires the library import (and the server client) once for every later import. */
export function provideLocalAudioImport(deps: LocalAudioImportDeps<unknown> | null): void {
  providedDeps = deps;
}

export function isAudioFileName(name: string): boolean {
  return LOCAL_AUDIO_EXTENSIONS.test(name);
}

export function isMidiFileName(name: string): boolean {
  const lower = name.toLowerCase();
  return lower.endsWith('.mid') || lower.endsWith('.midi');
}

export async function localAudioIdentity(bytes: Uint8Array, fileName: string): Promise<LocalAudioIdentity> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>));
  const id = Array.from(digest.subarray(0, 8), (b) => b.toString(16).padStart(2, '0')).join('');
  const base = fileName.slice(Math.max(fileName.lastIndexOf('/'), fileName.lastIndexOf('\\')) + 1);
  const title = base.trim().replace(LOCAL_AUDIO_EXTENSIONS, '').trim();
  return { id, title: title || 'Audio' };
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === 'string' ? message : '';
}

export function localErrorCode(error: unknown): string {
  const text = errorText(error).trim();
  const known = /^local:([A-Za-z0-9_]+)/i.exec(text);
  if (known) {
    const reason = known[1].toLowerCase();
    if (reason in LOCAL_ERROR_KEYS) return `local:${reason}`;
  }
  if (/^local:/i.test(text)) return text;
  return 'local:failed';
}

export function localErrorMessage(code: string, translate: (key: string) => string): string {
  const reason = /^local:(.*)$/i.exec(code)?.[1]?.toLowerCase() ?? '';
  const key = reason in LOCAL_ERROR_KEYS ? LOCAL_ERROR_KEYS[reason as LocalErrorReason] : LOCAL_ERROR_KEYS.failed;
  return translate(key);
}

// One offline context per rate, kept for the page: decoding needs no audio output, and the
// platform's decoder resamples to its context's rate, so the file comes out at the engine's rate
// with no second rendering and no audio device set up per file.
const decoders = new Map<number, OfflineAudioContext>();

/**
 * Audio file bytes decoded at `sampleRate` (the platform's error as it is). The bytes' buffer is
 * handed to the decoder (detached) when the bytes fill it, else they are copied.
 */
export async function decodeAudioAt(bytes: Uint8Array, sampleRate: number): Promise<AudioBuffer> {
  const whole = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
  const data = (whole ? bytes.buffer : bytes.slice().buffer) as ArrayBuffer;
  let context = decoders.get(sampleRate);
  if (!context) decoders.set(sampleRate, (context = new OfflineAudioContext(1, 1, sampleRate)));
  return context.decodeAudioData(data);
}

/** A device file decoded at `sampleRate`; any failure is "local:decode". */
export async function decodeLocalAudio(bytes: Uint8Array, sampleRate: number): Promise<AudioBuffer> {
  try {
    return await decodeAudioAt(bytes, sampleRate);
  } catch (error) {
    throw new Error('local:decode', { cause: error });
  }
}

/**
 * Decodes a few samples of silence once per page: the window's first decoding starts its media
 * framework (about half a second, more on a new profile, holding the page meanwhile), which then
 * happens while a file is still being chosen. A failure is tried again next time and left to the
 * real decoding to report.
 */
const decoderWarm = retryingOnce(async () => {
  await decodeLocalAudio(new Uint8Array(encodeWav16Mono(new Float32Array(441))), BASIC_PITCH_SAMPLE_RATE);
  markAmtStep('decoder-warmed');
});

export function warmAudioDecoder(): Promise<void> {
  return decoderWarm().catch(() => {});
}

/**
 * Gets the engine and the audio decoder ready ahead of a device file's transcription, unless the
 * server converts. The decoder's start holds the page, so it waits for the engine's first report
 * (its worker up and running): the worker's start goes through the page too.
 */
export function prepareLocalAudioEngine(engineId: unknown): void {
  if (convertOnServer()) return;
  prepareAmtEngine(engineId, (fraction) => {
    if (fraction > 0) void warmAudioDecoder();
  });
}

export async function transcribeLocalAudio<Song = unknown>(
  bytes: Uint8Array,
  fileName: string,
  engineId: AmtEngineId = DEFAULT_AMT_ENGINE_ID,
  options: AmtRunOptions = {},
  deps: LocalAudioImportDeps<Song> | null = providedDeps as LocalAudioImportDeps<Song> | null
): Promise<Song> {
  if (!deps) throw new Error('local:failed');
  if (convertOnServer()) {
    if (!deps.runLocalAudioAmtViaApi) throw new Error('local:failed');
    return deps.runLocalAudioAmtViaApi(bytes, fileName, options, engineId);
  }
  const cancelled = () => !!options.isCancelled?.() || !!options.signal?.aborted;
  const checkCancelled = () => {
    if (cancelled()) throw new Error('local:cancelled');
  };
  let midi: Uint8Array;
  let identity: LocalAudioIdentity;
  try {
    checkCancelled();
    options.onStage?.('prepare');
    // Named before decoding: the decoder takes the bytes.
    identity = await localAudioIdentity(bytes, fileName);
    checkCancelled();
    markAmtStep('decode');
    const buffer = await decodeLocalAudio(bytes, resolveAmtEngine(engineId).inputSampleRate);
    markAmtStep('decoded');
    checkCancelled();
    if (buffer.duration > LOCAL_AUDIO_MAX_DURATION_SEC) throw new Error('local:too_long');
    midi = (await transcribeAudioToMidi(buffer, engineId, options, 'local:amt_empty')).midiBytes;
    checkCancelled();
  } catch (error) {
    // A stopped engine fails its call: that is the cancel, not a failure.
    if (options.signal?.aborted) throw new Error('local:cancelled', { cause: error });
    const code = localErrorCode(error);
    if (code !== 'local:cancelled') void trackConvert('convert_fail', code);
    throw error;
  }
  const song = await deps.importTranscribedLocalMidi(midi, identity.id, identity.title, engineId);
  markAmtStep('saved');
  void trackConvert('convert_ok');
  return song;
}
