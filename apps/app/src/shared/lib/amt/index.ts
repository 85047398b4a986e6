export {
  AMT_ENGINE_IDS,
  DEFAULT_AMT_ENGINE_ID,
  isAmtEngineId,
  serverAmtEngineId,
  type AmtEngineId
} from './engine-ids';
