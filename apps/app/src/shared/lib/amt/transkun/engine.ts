// The "transkun-ort" engine: builds one transcriber per page from the model files it is handed
// (shared by concurrent loads, forgotten when it fails) and runs it on mono 44100 Hz audio.
import { AMT_ENGINE_ENTRIES, TRANSKUN_INPUT_SAMPLE_RATE } from '../engine-ids';
import type { TranskunFileName } from './cache';
import { amtEngineError, toAmtEngineError } from './errors';
import type { AmtTranscription } from '$shared/lib/music';
import { transkunProgressFraction, transkunToAmtTranscription } from './events';
import { TranskunHeadsModel, TranskunMainModel, type OrtLike } from './models';
import { parseTranskunBuffers } from './params';
import { TranskunTranscriber } from './transcriber';

export interface TranskunBuild {
  transcriber: TranskunTranscriber;
  fs: number;
}

export interface TranskunEngineDeps {
  /** The ONNX Runtime module, imported and set up once per page. */
  loadOrt: () => Promise<OrtLike>;
  /** The model files (the native model cache's in the app): fetched if missing, then read. */
  ensureModel: (onProgress?: (fraction: number) => void) => Promise<unknown>;
  readFile: (name: TranskunFileName) => Promise<Uint8Array>;
}

function ownBuffer(bytes: Uint8Array): ArrayBuffer {
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
}

export async function buildTranskunTranscriber(
  deps: TranskunEngineDeps,
  onProgress?: (fraction: number) => void
): Promise<TranskunBuild> {
  await deps.ensureModel(onProgress);
  const [main, heads, freq2mels, windows, symbols, params] = await Promise.all(
    (
      ['transkun.onnx', 'transkun-heads.onnx', 'freq2mels.f32', 'windows.f32', 'symbols.i32', 'params.json'] as const
    ).map(deps.readFile)
  );
  const buffers = parseTranskunBuffers({
    paramsJson: new TextDecoder().decode(params),
    freq2mels: ownBuffer(freq2mels),
    windows: ownBuffer(windows),
    symbols: ownBuffer(symbols)
  });
  const ort = await deps.loadOrt();
  const mainModel = new TranskunMainModel(ort, main);
  const headsModel = new TranskunHeadsModel(ort, heads);
  await Promise.all([mainModel.load(), headsModel.load()]);
  onProgress?.(1);
  return { transcriber: new TranskunTranscriber(buffers, mainModel, headsModel), fs: buffers.params.fs };
}

/** One build per page: callers during a build share it; a failed build is tried again next time. */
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
    async load(onProgress?: (fraction: number) => void, onDownloading?: (downloading: boolean) => void): Promise<void> {
      // The model cache reports its files' progress; below 1 means files are being fetched.
      let downloading = false;
      const report = (p: number) => {
        if (p < 1 !== downloading) {
          downloading = p < 1;
          onDownloading?.(downloading);
        }
        onProgress?.(p);
      };
      try {
        await getTranskunTranscriber(report);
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
