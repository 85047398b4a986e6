// Every engine failure reaches callers as a "youtube:" code: its own when it has one, else
// "youtube:amt_engine". Transcription workers use this too, so it leans on no page module.

export const AMT_ENGINE_ERROR = 'youtube:amt_engine';

export function toEngineError(error: unknown): Error {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  if (message.trim().startsWith('youtube:')) return error instanceof Error ? error : new Error(message);
  return new Error(AMT_ENGINE_ERROR, { cause: error });
}

/** Runs one engine step under the engine error rule. */
export async function engineStep<T>(step: () => Promise<T> | T): Promise<T> {
  try {
    return await step();
  } catch (error) {
    throw toEngineError(error);
  }
}

/** Clamps a progress report to 0..1 (a NaN counts as 0). */
export function clampFraction(value: number): number {
  return value > 0 ? Math.min(value, 1) : 0;
}

/** Memoises an asynchronous import or set-up; a failure is forgotten so the next call tries again. */
export function retryingOnce<T>(make: () => Promise<T>): () => Promise<T> {
  let pending: Promise<T> | null = null;
  return () => {
    pending ??= make().catch((error: unknown) => {
      pending = null;
      throw error;
    });
    return pending;
  };
}
