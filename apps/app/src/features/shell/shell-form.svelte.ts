// The UI form and the device orientation as the shells and the keyboard surroundings follow
// them, and the rules that decide when the keyboard and the tab bar are shown.
import { currentUiPlatform, onUiPlatformChange, type UiPlatform } from '$shared/lib/platform';
import type { AppMode, LearnSubmode } from '$shared/lib/settings';

const LANDSCAPE_QUERY = '(orientation: landscape)';

function landscapeQuery(): MediaQueryList | null {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return null;
  try {
    return window.matchMedia(LANDSCAPE_QUERY);
  } catch {
    return null;
  }
}

export function isLandscape(): boolean {
  return landscapeQuery()?.matches ?? false;
}

/** Calls the listener now with the current match, then at every change; returns the removal. */
export function onLandscapeChange(listener: (landscape: boolean) => void): () => void {
  const query = landscapeQuery();
  listener(query?.matches ?? false);
  if (!query) return () => {};
  const onChange = (event: MediaQueryListEvent) => listener(event.matches);
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}

/** On a phone the keyboard only fits held sideways. */
export function keyboardAllowed(isMobile: boolean, landscape: boolean): boolean {
  return !isMobile || landscape;
}

export interface PracticeViewInput {
  mode: AppMode | string;
  learnHub: boolean;
  learnSubmode: LearnSubmode | string;
  hasPiece: boolean;
}

export function isPracticeView({ mode, learnHub, learnSubmode, hasPiece }: PracticeViewInput): boolean {
  if (mode === 'free') return true;
  if (mode !== 'learn' || learnHub) return false;
  if (learnSubmode === 'notes' || learnSubmode === 'chords') return true;
  if (learnSubmode === 'midi') return hasPiece;
  return false;
}

/**
 * A component's own copy of the UI form and the orientation: starts from the current values
 * and follows both until the component goes away. Call during component set-up.
 */
export function watchShellForm() {
  const s = $state({ form: currentUiPlatform() as UiPlatform, landscape: isLandscape() });
  $effect(() => {
    const offForm = onUiPlatformChange((form) => (s.form = form));
    const offLandscape = onLandscapeChange((landscape) => (s.landscape = landscape));
    return () => {
      offForm();
      offLandscape();
    };
  });
  return {
    get form() {
      return s.form;
    },
    get landscape() {
      return s.landscape;
    },
    get keyboardAllowed() {
      return keyboardAllowed(s.form === 'mobile', s.landscape);
    }
  };
}
