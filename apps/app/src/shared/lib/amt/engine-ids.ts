// The transcription engine ids (the settings record's) and the table of what each engine is.
export { AMT_ENGINE_IDS, DEFAULT_AMT_ENGINE_ID, isAmtEngineId, serverAmtEngineId, type AmtEngineId } from '../settings';
export {
  AMT_ENGINE_ENTRIES,
  BASIC_PITCH_SAMPLE_RATE,
  TRANSKUN_INPUT_SAMPLE_RATE,
  type AmtEngineEntry
} from './engine-table';
