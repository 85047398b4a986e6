// Makes the practice session's plain fields reactive for a view: the session notifies after
// each change, and every read through the returned object depends on that notification.
// Call during a component's set-up; the subscription ends with the component.
import type { Phrase, Stage } from '$shared/lib/music';
import type { PracticeSession } from '$shared/lib/practice';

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
  let version = $state(0);
  $effect(() => session.subscribe(() => (version += 1)));
  return new Proxy(session, {
    get(target, key) {
      void version;
      const value = Reflect.get(target, key, target);
      return typeof value === 'function' ? value.bind(target) : value;
    },
    set(target, key, value) {
      return Reflect.set(target, key, value, target);
    }
  });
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
