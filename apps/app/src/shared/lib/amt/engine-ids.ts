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

/** The rates the networks take their audio at (in mono); Transkun's whatever its params.json says. */
export const BASIC_PITCH_SAMPLE_RATE = 22050;
export const TRANSKUN_INPUT_SAMPLE_RATE = 44100;

export interface AmtEngineEntry {
  id: AmtEngineId;
  labelKey: string;
  sizeBytesApprox: number;
  /** The rate in Hz the engine's `transcribe` requires. */
  inputSampleRate: number;
}

/**
 * What menus show of each engine and what each engine object carries, known before the engine's
 * own code is loaded.
 */
export const AMT_ENGINE_ENTRIES: Readonly<Record<AmtEngineId, AmtEngineEntry>> = {
  'basic-pitch-tfjs': {
    id: 'basic-pitch-tfjs',
    labelKey: 'search.youtube.engine.tfjs',
    sizeBytesApprox: 8388608,
    inputSampleRate: BASIC_PITCH_SAMPLE_RATE
  },
  'basic-pitch-ort': {
    id: 'basic-pitch-ort',
    labelKey: 'search.youtube.engine.ort',
    sizeBytesApprox: 15728640,
    inputSampleRate: BASIC_PITCH_SAMPLE_RATE
  },
  'transkun-ort': {
    id: 'transkun-ort',
    labelKey: 'search.youtube.engine.transkun',
    sizeBytesApprox: 62914560,
    inputSampleRate: TRANSKUN_INPUT_SAMPLE_RATE
  }
};
