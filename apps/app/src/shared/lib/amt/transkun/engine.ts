// The "transkun-ort" engine: builds one transcriber from the model files it is handed (shared by
// concurrent loads, forgotten when it fails) and runs it on mono 44100 Hz audio. It runs in a
// transcription worker; the page fetches and reads the files (transkun.worker.ts).
import { AMT_ENGINE_ENTRIES, TRANSKUN_INPUT_SAMPLE_RATE } from '../engine-table';
import { amtEngineError, toAmtEngineError } from './errors';
import type { AmtTranscription } from '$shared/lib/music';
import { transkunProgressFraction, transkunToAmtTranscription } from './events';
import { TranskunHeadsModel, TranskunMainModel, type OrtLike } from './models';
import { parseTranskunBuffers, TRANSKUN_FILE_NAMES, type TranskunFileName } from './params';
import { TranskunTranscriber } from './transcriber';

export type { OrtLike };

export interface TranskunBuild {
  transcriber: TranskunTranscriber;
  fs: number;
}

export interface TranskunEngineDeps {
  /** The ONNX Runtime module, imported and set up once. */
  loadOrt: () => Promise<OrtLike>;
  /** One model file's bytes (the page reads them from the program's model cache). */
  readFile: (name: TranskunFileName) => Promise<Uint8Array>;
}

/** The share of a build done once the runtime is up; making the two sessions is the rest. */
export const TRANSKUN_RUNTIME_READY = 0.4;

function ownBuffer(bytes: Uint8Array): ArrayBuffer {
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
}

export async function buildTranskunTranscriber(
  deps: TranskunEngineDeps,
  onProgress?: (fraction: number) => void
): Promise<TranskunBuild> {
  const [main, heads, freq2mels, windows, symbols, params] = await Promise.all(TRANSKUN_FILE_NAMES.map(deps.readFile));
  const buffers = parseTranskunBuffers({
    paramsJson: new TextDecoder().decode(params),
    freq2mels: ownBuffer(freq2mels),
    windows: ownBuffer(windows),
    symbols: ownBuffer(symbols)
  });
  const ort = await deps.loadOrt();
  onProgress?.(TRANSKUN_RUNTIME_READY);
  const mainModel = new TranskunMainModel(ort, main);
  const headsModel = new TranskunHeadsModel(ort, heads);
  await Promise.all([mainModel.load(), headsModel.load()]);
  onProgress?.(1);
  return { transcriber: new TranskunTranscriber(buffers, mainModel, headsModel), fs: buffers.params.fs };
}

/** One build: callers during a build share it; a failed build is tried again next time. */
export function createTranskunTranscriberSource(deps: TranskunEngineDeps) {
  let built: TranskunBuild | null = null;
  let pending: Promise<TranskunBuild> | null = null;
  return async function getTranskunTranscriber(onProgress?: (fraction: number) => void): Promise<TranskunBuild> {
    if (built) {
      onProgress?.(1);
      return built;
    }
    if (pending) {
      const shared = await pending;
      onProgress?.(1);
      return shared;
    }
    pending = buildTranskunTranscriber(deps, onProgress);
    try {
      built = await pending;
      return built;
    } finally {
      pending = null;
    }
  };
}

/** What the engine needs of a decoded audio buffer. */
export interface MonoAudio {
  sampleRate: number;
  numberOfChannels: number;
  getChannelData(channel: number): Float32Array;
}

export function createTranskunOrtEngine(deps: TranskunEngineDeps) {
  const getTranskunTranscriber = createTranskunTranscriberSource(deps);
  return {
    ...AMT_ENGINE_ENTRIES['transkun-ort'],
    async load(onProgress?: (fraction: number) => void): Promise<void> {
      try {
        await getTranskunTranscriber(onProgress);
      } catch (err) {
        throw toAmtEngineError(err);
      }
    },
    async transcribe(audio: MonoAudio, onProgress: (fraction: number) => void): Promise<AmtTranscription> {
      try {
        if (audio.sampleRate !== TRANSKUN_INPUT_SAMPLE_RATE || audio.numberOfChannels !== 1) throw amtEngineError();
        const { transcriber, fs } = await getTranskunTranscriber();
        const result = await transcriber.transcribe(audio.getChannelData(0), (p) =>
          onProgress(transkunProgressFraction(p))
        );
        onProgress(1);
        return transkunToAmtTranscription(result.notes, result.pedal, fs);
      } catch (err) {
        throw toAmtEngineError(err);
      }
    }
  };
}
