// The screens the mode pages show, by the properties they take. The root hands in the ones that
// exist; a missing one is drawn by a simple stand-in.
import type { Component } from 'svelte';
import type { Piece } from '$shared/lib/music';
import type { PlatformCapabilities } from '$shared/lib/platform';
import type { PracticeSession } from '$shared/lib/practice';
import type { AppMode, AppSettings, LearnSubmode } from '$shared/lib/settings';

export interface LearnHubProps {
  onChoose: (id: LearnSubmode) => void;
}

export interface ExerciseProps {
  connected: boolean;
  allowClick: boolean;
  usbMidiAvailable: boolean;
  onClickDown: (pitch: number) => void;
  onClickUp: (pitch: number) => void;
  onOpenConnect: () => void;
  onOpenSoundSettings: () => void;
}

export interface LearnMidiProps {
  settings: AppSettings;
  session: PracticeSession;
  caps: PlatformCapabilities;
  isMobile: boolean;
  onOpenLibrary: () => void;
  onOpenConnect: () => void;
  onOpenSoundSettings: () => void;
}

export interface LearnMidiToolbarProps {
  session: PracticeSession;
  settings: AppSettings;
  onOpenLibrary?: () => void;
  onOpenSoundSettings?: () => void;
}

export interface LibraryViewProps {
  variant: 'sheet' | 'modal';
  youtubeMidiAvailable: boolean;
  onOpened: (piece: Piece, fileName: string) => void;
  onRequestMode: (mode: AppMode) => void;
  amtEngine: AppSettings['amtEngine'];
  libraryListSort?: AppSettings['libraryListSort'];
  libraryListSource?: AppSettings['libraryListSource'];
}

export interface LibraryPickProps extends LibraryViewProps {
  open: boolean;
  onClose: () => void;
}

export interface SearchViewProps {
  variant: 'sheet' | 'modal';
  youtubeMidiAvailable: boolean;
  focusSearch: boolean;
  onFocusConsumed: () => void;
  onOpened: (piece: Piece, fileName: string) => void;
  librarySources: AppSettings['librarySources'];
  amtEngine: AppSettings['amtEngine'];
}

export interface ModePageViews {
  learnHub?: Component<LearnHubProps>;
  notes?: Component<ExerciseProps>;
  chords?: Component<ExerciseProps>;
  learnMidi?: Component<LearnMidiProps>;
  /** The learn "midi" transport in the phone's toolbar. */
  learnMidiToolbar?: Component<LearnMidiToolbarProps>;
  library?: Component<LibraryViewProps>;
  libraryPick?: Component<LibraryPickProps>;
  search?: Component<SearchViewProps>;
}
