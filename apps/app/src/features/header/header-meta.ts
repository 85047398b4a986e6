// The header's meta line: what is loaded and where playback stands, or the hint of an exercise.
import type { LearnSubmode } from '$shared/lib/settings';
import type { Piece } from '$shared/lib/music';

export interface HeaderMetaInput {
  submode: LearnSubmode;
  /** The phone layout drops the exercise hints when the keyboard is not shown. */
  phone: boolean;
  keyboardAllowed: boolean;
  /** A phone held sideways shows the shorter playback line. */
  compact: boolean;
  piece: Pick<Piece, 'name' | 'tempoBpm' | 'duration'> | null;
  fileLabel: string | null;
  loadError: string | null;
  currentTime: number;
  playbackRate: number;
}

export interface HeaderMetaText {
  key: string;
  params?: Record<string, string | number>;
}

export interface HeaderMetaLines {
  /** The line itself: a catalogue key, or a load error shown as it came. */
  line: HeaderMetaText | { text: string } | null;
  /** A load error shown below a piece that is still loaded. */
  error: string | null;
}

export function headerMetaLines(input: HeaderMetaInput): HeaderMetaLines {
  if (input.submode === 'notes' || input.submode === 'chords') {
    const show = !input.phone || input.keyboardAllowed;
    const key = input.submode === 'notes' ? 'app.meta.learnNotes' : 'app.meta.learnChords';
    return { line: show ? { key } : null, error: null };
  }
  const { piece } = input;
  if (!piece) {
    return { line: input.loadError ? { text: input.loadError } : { key: 'app.meta.emptyMidi' }, error: null };
  }
  const params = {
    name: input.fileLabel || piece.name,
    bpm: Math.round(piece.tempoBpm * input.playbackRate).toFixed(0),
    current: input.currentTime.toFixed(2),
    duration: piece.duration.toFixed(2)
  };
  return {
    line: { key: input.compact ? 'app.meta.playbackCompact' : 'app.meta.playback', params },
    error: input.loadError
  };
}
