// Ids of the transcription engines, as kept in the settings record and passed to the native side.
export const AMT_ENGINE_IDS = ['basic-pitch-tfjs', 'basic-pitch-ort', 'transkun-ort'] as const;
export type AmtEngineId = (typeof AMT_ENGINE_IDS)[number];
export const DEFAULT_AMT_ENGINE_ID: AmtEngineId = 'basic-pitch-tfjs';

export function isAmtEngineId(value: unknown): value is AmtEngineId {
  return typeof value === 'string' && (AMT_ENGINE_IDS as readonly string[]).includes(value);
}

/** The engines the server-side conversion offers. */
export function serverAmtEngineId(engine: unknown): AmtEngineId {
  return engine === 'transkun-ort' ? 'transkun-ort' : 'basic-pitch-ort';
}
