// The one error text the engine shows for anything that goes wrong inside it; errors that
// already carry a "youtube:" reason (the model cache's own) pass unchanged.
export const AMT_ENGINE_ERROR = 'youtube:amt_engine';

export function amtEngineError(): Error {
  return new Error(AMT_ENGINE_ERROR);
}

export function toAmtEngineError(err: unknown): Error {
  if (err instanceof Error && err.message.startsWith('youtube:')) return err;
  return amtEngineError();
}
