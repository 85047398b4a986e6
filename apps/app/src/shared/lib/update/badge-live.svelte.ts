// The update mark on the settings entries, driven by the start-up update check.
import { getAppVersion } from '../shell';
import { buildDownloadTrack, type PlatformCapabilities } from '../platform';
import { updateBadgeEnabledLive } from '../flags';
import { createUpdateBadgeState, markBadgeInstalled, refreshUpdateBadge, type UpdateCheckResultLike } from './badge';

export const updateBadge = $state(createUpdateBadgeState());

export type UpdatePlatform = 'android' | 'linux' | 'windows' | 'macos';

export function updatePlatform(os: unknown): UpdatePlatform | null {
  return os === 'android' || os === 'linux' || os === 'windows' || os === 'macos' ? os : null;
}

export function applyUpdateCheckToBadge(result: UpdateCheckResultLike, track: string = buildDownloadTrack()): void {
  refreshUpdateBadge(updateBadge, result, track);
}

export function markUpdateInstalled(): void {
  markBadgeInstalled(updateBadge);
}

export function hideUpdateBadge(): void {
  if (!updateBadge.installed) updateBadge.visible = false;
}

export interface UpdateCheckRequest {
  localVersion: string;
  edition: string;
  platform: UpdatePlatform;
  arch: string;
  currentTrack: string;
}

export type UpdateChecker = (options: UpdateCheckRequest) => Promise<UpdateCheckResultLike>;

// The update subsystem installs its manifest check here; without one the mark stays hidden.
let checker: UpdateChecker | null = null;

export function setUpdateChecker(fn: UpdateChecker | null): void {
  checker = fn;
}

export function updateChecker(): UpdateChecker | null {
  return checker;
}

let startupChecked = false;

export async function checkUpdateBadgeAtStartup(caps: PlatformCapabilities): Promise<void> {
  if (startupChecked) return;
  startupChecked = true;
  try {
    if (!updateBadgeEnabledLive(caps.os)) return hideUpdateBadge();
    const platform = updatePlatform(caps.os);
    if (!platform || !checker) return hideUpdateBadge();
    const track = buildDownloadTrack();
    const localVersion = await getAppVersion();
    const result = await checker({
      localVersion,
      edition: 'standalone',
      platform,
      arch: caps.arch,
      currentTrack: track
    });
    applyUpdateCheckToBadge(result, track);
  } catch {
    hideUpdateBadge();
  }
}

export function resetUpdateBadgeForTests(): void {
  startupChecked = false;
  updateBadge.visible = false;
  updateBadge.installed = false;
  checker = null;
}
