// Timestamps of a transcription's steps on the page's performance timeline, for the window
// benchmark to read; nothing shows them. Inside a transcription worker the marks go to a sink
// that hands them to the page.
export const AMT_MARK_PREFIX = 'keyloft.amt.';

let sink: ((step: string) => void) | null = null;

export function setAmtStepSink(send: (step: string) => void): void {
  sink = send;
}

export function markAmtStep(step: string): void {
  if (sink) sink(step);
  else globalThis.performance?.mark?.(AMT_MARK_PREFIX + step);
}
