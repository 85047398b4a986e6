// Texts and time estimates of long conversions, shared by the video import and the audio import.
import type { Translate } from '$shared/lib/i18n';
import type { AmtStage } from './transcriber';

export const ETA_MIN_PROGRESS = 0.02;
export const ETA_MIN_ELAPSED_MS = 1000;

/** Progress 0..1 as a whole percent, or null when it is not a number. */
export function progressPct(progress: number | null | undefined): number | null {
  return typeof progress === 'number' && Number.isFinite(progress) ? Math.round(progress * 100) : null;
}

function withPct(t: Translate, key: string, progress: number | null | undefined): string {
  const pct = progressPct(progress);
  return pct === null ? t(key) : t(`${key}Pct`, { pct });
}

export function amtStageText(stage: AmtStage, progress: number | null | undefined, t: Translate): string {
  switch (stage) {
    case 'prepare':
      return t('search.youtube.status.preparing');
    case 'engine':
      return withPct(t, 'search.youtube.status.preparingEngine', progress);
    case 'download':
      return withPct(t, 'search.youtube.status.downloadingEngine', progress);
    case 'transcribe':
      return withPct(t, 'search.youtube.status.transcribing', progress);
    case 'write':
      return t('search.youtube.status.savingMidi');
  }
}

/** Time left from the time spent so far, assuming the rest goes at the same pace. */
export function estimateEtaMs(elapsedMs: number, progress: number | null | undefined): number | null {
  if (typeof progress !== 'number' || !Number.isFinite(progress)) return null;
  if (progress <= 0 || progress >= 1 || progress < ETA_MIN_PROGRESS) return null;
  if (!Number.isFinite(elapsedMs) || elapsedMs < ETA_MIN_ELAPSED_MS) return null;
  const eta = elapsedMs * (1 / progress - 1);
  return Number.isFinite(eta) && eta >= 0 ? eta : null;
}

/** Keeps a long estimate through a sudden near-zero drop until the stage is almost done. */
export function smoothEtaMs(
  prev: number | null,
  next: number | null,
  progress: number | null | undefined
): number | null {
  if (next === null) return null;
  if (prev === null) return next;
  const early = typeof progress !== 'number' || progress < 0.95;
  return next < 1000 && prev > 5000 && early ? prev : next;
}

export function formatEta(ms: number, t: Translate): string {
  const n = Math.max(1, Math.round(ms / 1000));
  if (n < 60) return t('search.youtube.eta.seconds', { n });
  return t('search.youtube.eta.minutes', { n: Math.max(1, Math.round(n / 60)) });
}
