// Makes the practice session's plain fields reactive for a view: the session notifies after
// each change, and a read through the returned object wakes again when that field has moved.
// Call during a component's set-up; the subscription ends with the component.
import type { Phrase, Stage } from '$shared/lib/music';
import { watchSession as watchPracticeSession, type PracticeSession } from '$shared/lib/practice';

/** What the phrase navigator shows and does. */
export interface PhraseNavigatorProps {
  phrases: readonly Phrase[];
  stages: readonly Stage[];
  selectedPhraseId: string | null;
  selectedStageId: string | null;
  loopStart: number | null;
  loopEnd: number | null;
  loopActive: boolean;
  onSelectStage?: (id: string) => void;
  onPrevPhrase?: () => void;
  onNextPhrase?: () => void;
  onClear?: () => void;
}

/** The phrase navigator bound to the session's segmentation, selections and loop. */
export function phraseNavigatorProps(s: PracticeSession): PhraseNavigatorProps {
  return {
    phrases: s.segmentation?.phrases ?? [],
    stages: s.segmentation?.stages ?? [],
    selectedPhraseId: s.selectedPhraseId,
    selectedStageId: s.selectedStageId,
    loopStart: s.loopStart,
    loopEnd: s.loopEnd,
    loopActive: s.phraseLoop !== null,
    onSelectStage: (id) => s.selectStage(id),
    onPrevPhrase: () => s.selectPrevPhrase(),
    onNextPhrase: () => s.selectNextPhrase(),
    onClear: () => s.clearPhraseLoop()
  };
}

export function watchSession<S extends Pick<PracticeSession, 'subscribe'>>(session: S): S {
  const watched = watchPracticeSession(session);
  $effect(() => watched.stop);
  return watched.view;
}

/** A reader that hands back its previous list while the pitches are the same, so views keep still. */
export function sameNotes(read: () => readonly number[]): () => readonly number[] {
  let last: readonly number[] = [];
  return () => {
    const next = read();
    if (next.length === last.length && next.every((p, i) => p === last[i])) return last;
    last = next;
    return next;
  };
}
