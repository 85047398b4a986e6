// What the About section needs of the update check and install. The update subsystem installs
// its functions here (the checker through the flags' seam); until then there are none, and the
// section says so rather than inventing a result.
import type { UpdateCheckResultLike } from './badge';
import type { PendingUpdate, UpdateTrackStatus } from './manifest';

export type { PendingUpdate, UpdateTrackStatus };

export interface UpdateCheckResult extends UpdateCheckResultLike {
  reason?: string;
  tracks?: UpdateTrackStatus[];
}

export type { UpdateDownloadProgress } from '../shell';
import type { UpdateDownloadProgress } from '../shell';

export interface UpdateInstallOptions {
  updatesInApp: boolean;
  currentTrack: string;
  localVersion: string;
  signal: AbortSignal;
  onProgress: (progress: UpdateDownloadProgress) => void;
  onHandoff: () => void;
}

export type UpdateInstallResult = { ok: true } | { ok: false; reason: string; message?: string; localPath?: string };

export interface UpdateInstaller {
  installUpdate: (update: PendingUpdate, options: UpdateInstallOptions) => Promise<UpdateInstallResult>;
  androidInstallGuard: (input: {
    platform: string;
    localVersion: string;
    remoteVersion: string;
  }) => 'blocked' | 'older' | null;
}

let installer: UpdateInstaller | null = null;

export function setUpdateInstaller(value: UpdateInstaller | null): void {
  installer = value;
}

export function updateInstaller(): UpdateInstaller | null {
  return installer;
}
