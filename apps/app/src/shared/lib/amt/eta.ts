// The time left of a long stage (a download, a transcription) from its pace so far. The clock
// starts when work is first seen to move: a download reports 0 before its first request goes out,
// and counting the connection as slow progress once made the estimate six times too long.
const ETA_MIN_PROGRESS = 0.02;
const ETA_MIN_ELAPSED_MS = 1000;

/** The clock of one stage; `nextStageEta` gives the next one for each progress report. */
export interface StageEta {
  readonly stage: string;
  /** The last fraction seen before work moved. */
  readonly idleAt: number | null;
  /** When work moved past `idleAt`, and the fraction it had then; null until it moves. */
  readonly startedAt: number | null;
  readonly startProgress: number | null;
  /** The smoothed time left, or null when there is none to show. */
  readonly etaMs: number | null;
}

/** Time left once `from`..`progress` took `elapsedMs`, the rest at the same pace; none before 2 % and 1 s. */
export function estimateEtaMs(elapsedMs: number, from: number, progress: number): number | null {
  if (!(progress < 1) || !(progress - from >= ETA_MIN_PROGRESS)) return null;
  if (!(elapsedMs >= ETA_MIN_ELAPSED_MS)) return null;
  const eta = (elapsedMs * (1 - progress)) / (progress - from);
  return Number.isFinite(eta) && eta >= 0 ? eta : null;
}

/** Keeps a long estimate through a sudden near-zero drop until the stage is almost done. */
export function smoothEtaMs(prev: number | null, next: number | null, progress: number | null): number | null {
  if (next === null) return null;
  if (prev === null) return next;
  const early = progress === null || progress < 0.95;
  return next < 1000 && prev > 5000 && early ? prev : next;
}

/** The clock after a report of `stage` at `progress`; a new stage starts a new clock. */
export function nextStageEta(
  prev: StageEta | null,
  stage: string,
  progress: number | null | undefined,
  now: number
): StageEta {
  const p = typeof progress === 'number' && Number.isFinite(progress) ? progress : null;
  const same = prev !== null && prev.stage === stage;
  let idleAt = same ? prev.idleAt : null;
  let startedAt = same ? prev.startedAt : null;
  let startProgress = same ? prev.startProgress : null;
  if (p !== null && startProgress !== null && p < startProgress) {
    // Progress went back (a retry, a second file): wait for it to move again.
    startedAt = startProgress = null;
    idleAt = p;
  } else if (p !== null && startProgress === null) {
    if (idleAt !== null && p > idleAt) [startedAt, startProgress] = [now, p];
    else idleAt = p;
  }
  const estimate =
    p === null || startedAt === null || startProgress === null
      ? null
      : estimateEtaMs(now - startedAt, startProgress, p);
  const etaMs = smoothEtaMs(same ? prev.etaMs : null, estimate, p);
  return { stage, idleAt, startedAt, startProgress, etaMs };
}
