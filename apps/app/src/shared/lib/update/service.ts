// What the About section needs of the update check and install. The update subsystem installs
// its functions here (the checker through the flags' seam); until then there are none, and the
// section says so rather than inventing a result.
import type { UpdateCheckResultLike } from './badge';

export interface PendingUpdate {
  track: string;
  version: string;
  platform: string;
  [field: string]: unknown;
}

export interface UpdateTrackStatus {
  track: string;
  leaf: { version: string } | null;
  building: unknown;
  pending: PendingUpdate | null;
}

export interface UpdateCheckResult extends UpdateCheckResultLike {
  reason?: string;
  tracks?: UpdateTrackStatus[];
}

export interface UpdateDownloadProgress {
  bytesReceived: number;
  bytesTotal: number | null;
  fraction: number | null;
}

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
