import type { Piece } from '../music';
import { perPiece, segmentPiece, type Segmentation, type TimeSpan } from '../music';
import { soundingPitchesAt, type HandAssignment, type HandMode } from '../music';
import type { PlaybackClock, Timers } from './clock';

// A piece opened again keeps its phrases (see perPiece).
const segmentationOf = perPiece(segmentPiece);

/** The loop as a half-open span, or null when the bounds do not make one. */
export function loopRegion(
  loopStart: number | null | undefined,
  loopEnd: number | null | undefined,
  duration: number
): TimeSpan | null {
  if (loopStart == null || loopEnd == null) return null;
  if (!Number.isFinite(loopStart) || !Number.isFinite(loopEnd)) return null;
  if (loopStart >= loopEnd || loopStart < 0 || loopEnd > duration) return null;
  return { start: loopStart, end: loopEnd };
}

/** Jumps back to the loop start once the playhead reaches the loop end. */
export function wrapPhraseLoop(clock: PlaybackClock, region: TimeSpan | null, nowMs: number): boolean {
  if (!region || clock.currentTime < region.end) return false;
  const stopped = !clock.playing;
  clock.seek(region.start, nowMs);
  if (stopped) clock.play(nowMs);
  return true;
}

/** Moves a playhead that stands outside the loop to the loop start. */
export function seekIntoRegion(clock: PlaybackClock, region: TimeSpan | null, nowMs?: number): void {
  if (!region) return;
  if (clock.currentTime < region.start || clock.currentTime >= region.end) {
    clock.seek(region.start, nowMs);
  }
}

/** Pitches expected at t: none outside the loop. */
export function regionActivePitches(
  piece: Piece | null | undefined,
  t: number,
  handMode: HandMode,
  assignment: HandAssignment | null | undefined,
  region: TimeSpan | null
): number[] {
  if (!piece) return [];
  if (region && (t < region.start || t >= region.end)) return [];
  return soundingPitchesAt(piece, t, { handMode, assignment: assignment ?? null });
}

export interface PhraseLoopDeps {
  clock: PlaybackClock;
  timers: Timers;
  getPiece: () => Piece | null | undefined;
  syncFromClock: () => void;
  syncExpectedAtPlayhead: () => void;
  notify: () => void;
}

export interface PhraseLoopController {
  readonly segmentation: Segmentation | null;
  readonly loopStart: number | null;
  readonly loopEnd: number | null;
  readonly selectedPhraseId: string | null;
  readonly selectedStageId: string | null;
  applySegmentation(piece: Piece | null | undefined): void;
  selectPhrase(id: string): void;
  selectStage(id: string): void;
  selectPrevPhrase(): void;
  selectNextPhrase(): void;
  clearPhraseLoop(): void;
}

export function createPhraseLoopController(deps: PhraseLoopDeps): PhraseLoopController {
  let segmentation: Segmentation | null = null;
  let loopStart: number | null = null;
  let loopEnd: number | null = null;
  let selectedPhraseId: string | null = null;
  let selectedStageId: string | null = null;

  const setLoop = (start: number, end: number) => {
    loopStart = start;
    loopEnd = end;
    const now = deps.timers.now();
    const { clock } = deps;
    if (clock.playing) clock.tick(now);
    clock.seek(start, now);
    if (clock.playing) clock.hold(now);
    deps.syncFromClock();
    deps.syncExpectedAtPlayhead();
    deps.notify();
  };

  const selectPhrase = (id: string) => {
    const phrase = segmentation?.phrases.find((p) => p.id === id);
    if (!phrase || !deps.getPiece()) return;
    selectedPhraseId = id;
    selectedStageId = null;
    setLoop(phrase.start, phrase.end);
  };

  const currentPhraseIndex = (): number | null => {
    if (!segmentation) return null;
    if (selectedPhraseId !== null) {
      const phrase = segmentation.phrases.find((p) => p.id === selectedPhraseId);
      if (phrase) return phrase.index;
    }
    if (selectedStageId !== null) {
      const stage = segmentation.stages.find((s) => s.id === selectedStageId);
      const first = stage?.phraseIds[0];
      const phrase = first ? segmentation.phrases.find((p) => p.id === first) : undefined;
      if (phrase) return phrase.index;
    }
    return null;
  };

  return {
    get segmentation() {
      return segmentation;
    },
    get loopStart() {
      return loopStart;
    },
    get loopEnd() {
      return loopEnd;
    },
    get selectedPhraseId() {
      return selectedPhraseId;
    },
    get selectedStageId() {
      return selectedStageId;
    },
    applySegmentation(piece) {
      segmentation = piece ? segmentationOf(piece) : null;
      loopStart = null;
      loopEnd = null;
      selectedPhraseId = null;
      selectedStageId = null;
    },
    selectPhrase,
    selectStage(id) {
      const stage = segmentation?.stages.find((s) => s.id === id);
      if (!stage || !deps.getPiece()) return;
      selectedStageId = id;
      selectedPhraseId = null;
      setLoop(stage.start, stage.end);
    },
    selectPrevPhrase() {
      const phrases = segmentation?.phrases ?? [];
      if (phrases.length === 0) return;
      const index = currentPhraseIndex();
      const target = index === null || index === 0 ? phrases.length - 1 : index - 1;
      selectPhrase(phrases[target].id);
    },
    selectNextPhrase() {
      const phrases = segmentation?.phrases ?? [];
      if (phrases.length === 0) return;
      const index = currentPhraseIndex();
      const target = index === null || index === phrases.length - 1 ? 0 : index + 1;
      selectPhrase(phrases[target].id);
    },
    clearPhraseLoop() {
      loopStart = null;
      loopEnd = null;
      selectedPhraseId = null;
      selectedStageId = null;
      deps.notify();
    }
  };
}
