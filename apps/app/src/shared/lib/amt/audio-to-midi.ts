// Decoded audio to a one-track MIDI file: load the engine, bring the audio to its rate in mono,
// transcribe, write. Stages and progress are reported on the way; cancelling is the caller's.
import { transcriptionToMidi } from '$shared/lib/music';
import { clampFraction, toEngineError } from './engine-error';
import { resolveAmtEngine } from './registry';
import { markAmtStep } from './timing';
import type { AmtTranscription } from './types';

/** "engine": making the engine ready; "download": fetching its files first (only when missing). */
export type AmtStage = 'engine' | 'download' | 'prepare' | 'transcribe' | 'write';

export interface AmtRunOptions {
  onProgress?: (fraction: number) => void;
  onStage?: (stage: AmtStage) => void;
  onEngineProgress?: (fraction: number) => void;
  isCancelled?: () => boolean;
  /** Aborted: the engine is stopped at once (a worker engine ends its worker). */
  signal?: AbortSignal;
}

export interface TranscribedMidi {
  midiBytes: Uint8Array;
  noteCount: number;
}

export const AMT_TRACK_NAME = 'AMT';

export function amtTranscriptionToMidi(transcription: AmtTranscription, trackName = AMT_TRACK_NAME): Uint8Array {
  try {
    return transcriptionToMidi(transcription, trackName);
  } catch (error) {
    throw toEngineError(error);
  }
}

/**
 * The buffer mixed to mono at the given rate; the platform's offline audio resamples only when the
 * rates differ (a file decoded at the engine's rate is mixed here, or used as it is when mono).
 */
export async function toMonoAtSampleRate(buffer: AudioBuffer, rate: number): Promise<AudioBuffer> {
  if (buffer.numberOfChannels === 1 && buffer.sampleRate === rate) return buffer;
  const channels = buffer.numberOfChannels;
  const mix = new Float32Array(buffer.length);
  for (let c = 0; c < channels; c++) {
    const data = buffer.getChannelData(c);
    for (let i = 0; i < mix.length; i++) mix[i] += data[i] / channels;
  }
  if (buffer.sampleRate === rate) {
    const mono = new AudioBuffer({ numberOfChannels: 1, length: buffer.length, sampleRate: rate });
    mono.copyToChannel(mix, 0);
    return mono;
  }
  const frames = Math.max(1, Math.ceil(buffer.duration * rate));
  const context = new OfflineAudioContext(1, frames, rate);
  const mono = context.createBuffer(1, buffer.length, buffer.sampleRate);
  mono.copyToChannel(mix, 0);
  const source = context.createBufferSource();
  source.buffer = mono;
  source.connect(context.destination);
  source.start(0);
  return context.startRendering();
}

export async function transcribeAudioToMidi(
  buffer: AudioBuffer,
  engineId: unknown,
  options: AmtRunOptions = {},
  emptyCode = 'youtube:amt_empty'
): Promise<TranscribedMidi> {
  const engine = resolveAmtEngine(engineId);
  const { signal } = options;
  const stop = () => engine.stop?.();
  if (signal?.aborted) stop();
  signal?.addEventListener('abort', stop);
  let transcription: AmtTranscription;
  try {
    options.onStage?.('engine');
    await engine.load(
      (p) => options.onEngineProgress?.(clampFraction(p)),
      (downloading) => options.onStage?.(downloading ? 'download' : 'engine')
    );
    markAmtStep('engine-ready');
    options.onStage?.('prepare');
    const audio = await toMonoAtSampleRate(buffer, engine.inputSampleRate);
    markAmtStep('resampled');
    options.onStage?.('transcribe');
    transcription = await engine.transcribe(audio, (p) => options.onProgress?.(clampFraction(p)));
    markAmtStep('transcribed');
  } finally {
    signal?.removeEventListener('abort', stop);
  }
  if (transcription.notes.length === 0) throw new Error(emptyCode);
  options.onStage?.('write');
  const midiBytes = amtTranscriptionToMidi(transcription);
  if (midiBytes.length === 0) throw new Error(emptyCode);
  return { midiBytes, noteCount: transcription.notes.length };
}
