// Texts of the MIDI practice screen that are computed from the session: the tempo buttons, the
// phrase navigator's number and loop line, the score line, the practice button's summary and the
// compact playback line. Pure; the views show them.
import { translate } from '$shared/lib/i18n';
import type { HandMode, Phrase, Stage } from '$shared/lib/music';
import type { JudgeSummary } from '$shared/lib/practice';

export const TEMPO_RATES: readonly number[] = [0.5, 0.6, 0.7, 0.8, 0.9, 1];
export const HAND_MODES: readonly HandMode[] = ['both', 'right', 'left'];

export const tempoLabel = (rate: number) => `${Math.round(rate * 100)}%`;

const seconds = (value: number | null) => (value === null || !Number.isFinite(value) ? '—' : value.toFixed(2));

export interface PhraseSelection {
  phrases: readonly Phrase[];
  stages: readonly Stage[];
  selectedPhraseId: string | null;
  selectedStageId: string | null;
}

/** The shown phrase number: the selected phrase, else the selected stage's first phrase, else 1. */
export function phraseNumber(sel: PhraseSelection): string {
  if (sel.phrases.length === 0) return '—';
  if (sel.selectedPhraseId !== null) {
    const at = sel.phrases.findIndex((p) => p.id === sel.selectedPhraseId);
    return String(at < 0 ? 1 : at + 1);
  }
  if (sel.selectedStageId !== null) {
    const first = sel.stages.find((s) => s.id === sel.selectedStageId)?.phraseIds[0];
    const at = first === undefined ? -1 : sel.phrases.findIndex((p) => p.id === first);
    return at < 0 ? '—' : String(at + 1);
  }
  return '1';
}

export const phraseLabel = (sel: PhraseSelection) =>
  translate('learn.midi.phrase.label', { n: phraseNumber(sel), total: sel.phrases.length });

export function loopText(loopActive: boolean, loopStart: number | null, loopEnd: number | null): string {
  return loopActive
    ? translate('learn.midi.loop.range', { start: seconds(loopStart), end: seconds(loopEnd) })
    : translate('learn.midi.loop.off');
}

export function scoreLineText(score: JudgeSummary, ended: boolean): string {
  const live = translate('app.score.live', { ...score });
  return ended ? `${translate('app.score.summaryPrefix')} ${live}` : live;
}

export const scoreLineLabel = (ended: boolean) =>
  translate(ended ? 'app.aria.sessionSummary' : 'app.aria.sessionScore');

export interface PracticeSummaryInput extends PhraseSelection {
  handMode: HandMode;
  playbackRate: number;
  activePreset: string | null;
  loopActive: boolean;
  waitForKeys?: boolean;
}

/** The practice button is highlighted once any choice differs from playing the whole piece as written. */
export const practiceCustomised = (i: Pick<PracticeSummaryInput, 'handMode' | 'playbackRate' | 'loopActive'>) =>
  i.handMode !== 'both' || i.playbackRate !== 1 || i.loopActive;

/** The practice button's accessible label: "Practice." and what is chosen. */
export function practiceButtonLabel(i: PracticeSummaryInput): string {
  const parts = [translate(`learn.midi.hands.${i.handMode}`), tempoLabel(i.playbackRate)];
  if (i.activePreset !== null) parts.push(translate(`learn.midi.difficulty.${i.activePreset}`));
  if (i.waitForKeys) parts.push(translate('learn.midi.waitForKeys.on'));
  if (i.loopActive) {
    if (i.selectedPhraseId !== null) parts.push(phraseLabel(i));
    else if (i.selectedStageId !== null) {
      const stage = i.stages.findIndex((s) => s.id === i.selectedStageId);
      parts.push(translate('learn.midi.stage.label', { n: stage + 1 }));
    } else parts.push(translate('learn.midi.loop.aria'));
  }
  return `${translate('learn.midi.practice.open')}. ${parts.join(' · ')}`;
}

/** Beats per minute as heard: the piece's tempo at the practice rate, no decimals. */
export const heardBpm = (tempoBpm: number, rate: number) => Math.round(tempoBpm * rate);
