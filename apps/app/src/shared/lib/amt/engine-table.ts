// What menus and engines know of each transcription engine before its code is loaded. It imports
// nothing but types, so that a transcription worker can carry it without the page's modules.
import type { AmtEngineId } from '../settings';

export type { AmtEngineId };

/** The rates the networks take their audio at (in mono); Transkun's whatever its params.json says. */
export const BASIC_PITCH_SAMPLE_RATE = 22050;
export const TRANSKUN_INPUT_SAMPLE_RATE = 44100;

export interface AmtEngineEntry {
  id: AmtEngineId;
  labelKey: string;
  sizeBytesApprox: number;
  /** The rate in Hz the engine's `transcribe` requires. */
  inputSampleRate: number;
  /** Whether its files ship with the app (nothing to download before it can be prepared). */
  shipped: boolean;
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
    inputSampleRate: BASIC_PITCH_SAMPLE_RATE,
    shipped: true
  },
  'basic-pitch-ort': {
    id: 'basic-pitch-ort',
    labelKey: 'search.youtube.engine.ort',
    sizeBytesApprox: 15728640,
    inputSampleRate: BASIC_PITCH_SAMPLE_RATE,
    shipped: true
  },
  'transkun-ort': {
    id: 'transkun-ort',
    labelKey: 'search.youtube.engine.transkun',
    sizeBytesApprox: 62914560,
    inputSampleRate: TRANSKUN_INPUT_SAMPLE_RATE,
    shipped: false
  }
};
