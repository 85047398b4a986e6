// Timestamps of a transcription's steps on the page's performance timeline, for the window
// benchmark to read; nothing shows them.
export const AMT_MARK_PREFIX = 'keyloft.amt.';

export function markAmtStep(step: string): void {
  globalThis.performance?.mark?.(AMT_MARK_PREFIX + step);
}
