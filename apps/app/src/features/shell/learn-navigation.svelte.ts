// Whether the learn hub or a learn view is shown, and the sheet for picking a saved piece.
// One object for the page's life; its flags change only through its operations.
import type { UiPlatform } from '$shared/lib/platform';
import type { AppMode, LearnSubmode } from '$shared/lib/settings';
import type { Piece } from '$shared/lib/music';

export interface LearnNavigationOptions {
  getIsMobile: () => boolean;
  getPlaying: () => boolean;
  pause: () => void;
  setLearnSubmode: (submode: LearnSubmode) => void;
  handleMidiLoad: (piece: Piece, fileName: string) => void;
  /** Whether a piece is loaded (the demo piece counts): the hub's "midi" then opens it. */
  hasPiece?: () => boolean;
  initialPlatform: UiPlatform;
  initialMode: AppMode;
}

export function createLearnNavigation(options: LearnNavigationOptions) {
  const s = $state({
    learnHub: options.initialPlatform === 'mobile' && options.initialMode === 'learn',
    libraryPickOpen: false
  });

  function onModeChanged(mode: AppMode): void {
    s.learnHub = options.getIsMobile() && mode === 'learn';
    s.libraryPickOpen = false;
  }

  return {
    get learnHub() {
      return s.learnHub;
    },
    get libraryPickOpen() {
      return s.libraryPickOpen;
    },
    set libraryPickOpen(open: boolean) {
      s.libraryPickOpen = open;
    },
    onModeChanged,
    onPlatformResolved(previousForm: UiPlatform | string, resolvedForm: UiPlatform, mode: AppMode): void {
      if (previousForm !== 'mobile' && resolvedForm === 'mobile' && mode === 'learn') onModeChanged('learn');
    },
    enterLearnMidiDirect(): void {
      s.learnHub = false;
      s.libraryPickOpen = false;
    },
    backToLearnHub(): void {
      if (options.getPlaying()) options.pause();
      s.libraryPickOpen = false;
      s.learnHub = true;
    },
    chooseLearnFromHub(submode: LearnSubmode): void {
      if (submode === 'midi') {
        // With a piece loaded the sheet opens over its view, so closing it (an empty library
        // offers nothing to pick) leaves the player at that piece instead of back at the hub.
        if (options.hasPiece?.()) {
          s.learnHub = false;
          options.setLearnSubmode('midi');
        }
        s.libraryPickOpen = true;
        return;
      }
      s.learnHub = false;
      options.setLearnSubmode(submode);
    },
    onLibraryPicked(piece: Piece, fileName: string): void {
      options.handleMidiLoad(piece, fileName);
      s.libraryPickOpen = false;
      s.learnHub = false;
      options.setLearnSubmode('midi');
    }
  };
}

export type LearnNavigation = ReturnType<typeof createLearnNavigation>;
