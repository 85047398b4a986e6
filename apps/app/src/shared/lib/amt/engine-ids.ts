// Ids of the transcription engines, as kept in the settings and passed to the native side.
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

export interface AmtEngineEntry {
  id: AmtEngineId;
  labelKey: string;
  sizeBytesApprox: number;
}

/** Name and size of each engine: what menus show and what each engine object carries. */
export const AMT_ENGINE_ENTRIES: Readonly<Record<AmtEngineId, AmtEngineEntry>> = {
  'basic-pitch-tfjs': { id: 'basic-pitch-tfjs', labelKey: 'search.youtube.engine.tfjs', sizeBytesApprox: 8388608 },
  'basic-pitch-ort': { id: 'basic-pitch-ort', labelKey: 'search.youtube.engine.ort', sizeBytesApprox: 15728640 },
  'transkun-ort': { id: 'transkun-ort', labelKey: 'search.youtube.engine.transkun', sizeBytesApprox: 62914560 }
};
