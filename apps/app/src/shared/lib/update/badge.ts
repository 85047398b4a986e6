// State of the update mark shown on the settings entries.
import { isVersionOlder } from './version';

export interface UpdateBadgeState {
  visible: boolean;
  installed: boolean;
}

/** The fields of an update check result the mark looks at. */
export interface UpdateCheckResultLike {
  kind: string;
  currentTrack?: string;
  localVersion?: string;
  pending?: { track?: string; version?: string } | null;
}

export function createUpdateBadgeState(): UpdateBadgeState {
  return { visible: false, installed: false };
}

export function shouldShowUpdateBadge(
  result: UpdateCheckResultLike | null | undefined,
  track: string,
  flag?: boolean
): boolean {
  if (flag === false || !result || result.kind !== 'available') return false;
  const pending = result.pending;
  if (!pending || result.currentTrack !== track || pending.track !== track) return false;
  return isVersionOlder(String(result.localVersion ?? ''), String(pending.version ?? ''));
}

export function refreshUpdateBadge(
  state: UpdateBadgeState,
  result: UpdateCheckResultLike | null | undefined,
  track: string,
  flag?: boolean
): void {
  if (flag === false || state.installed) {
    state.visible = false;
    return;
  }
  state.visible = shouldShowUpdateBadge(result, track, flag);
}

export function markBadgeInstalled(state: UpdateBadgeState): void {
  state.installed = true;
  state.visible = false;
}

export function isUpdateBadgeVisible(
  state: UpdateBadgeState,
  selectedTrack: string,
  buildTrack: string,
  badgeFlag: unknown
): boolean {
  if (badgeFlag === false) return false;
  return state.visible && selectedTrack === buildTrack;
}
