// Texts of long conversions and their time estimates, shared by the video import and the audio import.
import type { Translate } from '$shared/lib/i18n';
import type { AmtStage } from './transcriber';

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

export function formatEta(ms: number, t: Translate): string {
  const n = Math.max(1, Math.round(ms / 1000));
  if (n < 60) return t('search.youtube.eta.seconds', { n });
  return t('search.youtube.eta.minutes', { n: Math.max(1, Math.round(n / 60)) });
}
