// The engines' code stays off the first screen: the registry hands out engine objects that know
// their name, size and rate from the engine table and import the real engine on first use (load
// or transcribe); stopping one that was never imported does nothing. A failed import fails that call under the engine error rule, as any other load
// failure does, and is tried again on the next call.
import { engineStep, retryingOnce } from './engine-error';
import { AMT_ENGINE_ENTRIES, type AmtEngineId } from './engine-ids';
import type { AmtDownloading, AmtEngine, AmtProgress } from './types';

export function deferredAmtEngine(id: AmtEngineId, importEngine: () => Promise<AmtEngine>): AmtEngine {
  let imported: AmtEngine | null = null;
  const real = retryingOnce(async () => (imported = await importEngine()));
  return {
    ...AMT_ENGINE_ENTRIES[id],
    stop: () => imported?.stop?.(),
    load: (onProgress?: AmtProgress, onDownloading?: AmtDownloading) =>
      engineStep(async () => (await real()).load(onProgress, onDownloading)),
    transcribe: (audio, onProgress) => engineStep(async () => (await real()).transcribe(audio, onProgress))
  };
}

/** Basic Pitch on the graph-model run-time, in a worker of its own. */
export async function importBasicPitchTfjsEngine(): Promise<AmtEngine> {
  return (await import('./worker-engine')).workerAmtEngine('basic-pitch-tfjs');
}

/** Basic Pitch on ONNX Runtime, in a worker of its own. */
export async function importBasicPitchOrtEngine(): Promise<AmtEngine> {
  return (await import('./worker-engine')).workerAmtEngine('basic-pitch-ort');
}

/** Transkun on ONNX Runtime, in a worker of its own; the page hands it the model cache's files. */
export async function importTranskunOrtEngine(): Promise<AmtEngine> {
  return (await import('./worker-engine')).workerAmtEngine('transkun-ort');
}
