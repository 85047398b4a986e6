// The install flow of a chosen update: download, check, and hand the file to the system (the
// desktop's handler for the file, or on Android the package installer). One result with a
// reason for every outcome; `installUpdate` never rejects.
import { errorText } from '../errors';
import { capabilities } from '../platform';
import { downloadPendingUpdate, type UpdateDownloadOptions, type UpdateDownloadResult } from './download';
import type { PendingUpdate } from './manifest';
import { installApk as installApkCommand, openPathWithDesktop } from './commands';
import { androidInstallGuard } from './version';
import type { UpdateDownloadProgress } from '../shell';

export type InstallFailure =
  | 'unsupported'
  | 'signing'
  | 'edition'
  | 'downgrade'
  | 'cancelled'
  | 'hash'
  | 'network'
  | 'error'
  | 'open'
  | 'permission'
  | 'signature';

export type InstallResult = { ok: true } | { ok: false; reason: InstallFailure; message?: string; localPath?: string };

export type OpenUpdateResult =
  { ok: true } | { ok: false; reason: 'unsupported' | 'badPath' | 'missing' | 'error'; message?: string };

export interface InstallOptions {
  updatesInApp: boolean;
  productEdition?: string;
  currentTrack?: string;
  localVersion?: string;
  onProgress?: (progress: UpdateDownloadProgress) => void;
  signal?: AbortSignal;
  onHandoff?: () => void;
  downloadFn?: (p: PendingUpdate, options: UpdateDownloadOptions) => Promise<UpdateDownloadResult>;
  openUpdateFn?: (target: { path: string }) => Promise<OpenUpdateResult>;
  installApkFn?: (path: string) => Promise<void>;
}

const ABSOLUTE_PATH = /^(\/|[A-Za-z]:[\\/])/;
const MISSING_FILE = /no such file|not found|does not exist|ENOENT|missing file/i;

export async function openDownloadedUpdate(
  target: { path: string },
  options: { hostOs?: string; openPathFn?: (path: string) => Promise<void> } = {}
): Promise<OpenUpdateResult> {
  const os = options.hostOs ?? capabilities().os;
  if (os === 'android' || os === 'ios') return { ok: false, reason: 'unsupported' };
  const path = target.path.trim();
  if (path === '' || !ABSOLUTE_PATH.test(path)) {
    return { ok: false, reason: 'badPath', message: 'bad path: empty or not absolute' };
  }
  try {
    await (options.openPathFn ?? openPathWithDesktop)(path);
    return { ok: true };
  } catch (err) {
    const message = errorText(err) || String(err);
    return { ok: false, reason: MISSING_FILE.test(message) ? 'missing' : 'error', message };
  }
}

export function installApk(path: string): Promise<void> {
  return installApkCommand(path);
}

export function classifyApkInstallError(error: unknown): Extract<InstallResult, { ok: false }> {
  const message = errorText(error) || String(error);
  const m = message.toLowerCase();
  let reason: InstallFailure = 'error';
  if (m.includes('permission denied')) reason = 'permission';
  else if (m.includes('version_downgrade')) reason = 'downgrade';
  else if (
    m.includes('update_incompatible') ||
    m.includes('shared_user_incompatible') ||
    m.includes('signature mismatch')
  )
    reason = 'signature';
  else if (m.includes('unsupported')) reason = 'unsupported';
  return { ok: false, reason, message };
}

function installFailureOfDownload(
  r: Extract<UpdateDownloadResult, { ok: false }>
): Extract<InstallResult, { ok: false }> {
  switch (r.reason) {
    case 'cancelled':
      return { ok: false, reason: 'cancelled' };
    case 'hash':
    case 'missingSha':
      return { ok: false, reason: 'hash', message: r.message };
    case 'network':
      return { ok: false, reason: 'network' };
    default:
      return { ok: false, reason: 'error', message: r.message };
  }
}

const DESKTOP_PLATFORMS = new Set(['linux', 'windows', 'macos']);

async function runInstall(p: PendingUpdate, options: InstallOptions): Promise<InstallResult> {
  if (!options.updatesInApp) return { ok: false, reason: 'unsupported' };
  const android = p.platform === 'android';
  const desktop = DESKTOP_PLATFORMS.has(p.platform);
  if (android) {
    if (p.signing !== 'release') return { ok: false, reason: 'signing' };
    if (p.edition !== (options.productEdition ?? 'standalone')) return { ok: false, reason: 'edition' };
    if (
      options.currentTrack !== undefined &&
      androidInstallGuard({
        platform: 'android',
        localVersion: options.localVersion ?? '',
        remoteVersion: p.version
      }) === 'blocked'
    ) {
      return { ok: false, reason: 'downgrade' };
    }
  }
  const download = await (options.downloadFn ?? downloadPendingUpdate)(p, {
    onProgress: options.onProgress,
    signal: options.signal
  });
  if (!download.ok) return installFailureOfDownload(download);
  const localPath = download.localPath;
  if (desktop) {
    options.onHandoff?.();
    const opened = await (options.openUpdateFn ?? openDownloadedUpdate)({ path: localPath });
    if (opened.ok) return { ok: true };
    return opened.reason === 'unsupported'
      ? { ok: false, reason: 'unsupported', message: opened.message, localPath }
      : { ok: false, reason: 'open', message: opened.message, localPath };
  }
  if (!android) return { ok: false, reason: 'unsupported', localPath };
  options.onHandoff?.();
  try {
    await (options.installApkFn ?? installApk)(localPath);
    return { ok: true };
  } catch (err) {
    return classifyApkInstallError(err);
  }
}

export async function installUpdate(p: PendingUpdate, options: InstallOptions): Promise<InstallResult> {
  try {
    return await runInstall(p, options);
  } catch (err) {
    return { ok: false, reason: 'error', message: errorText(err) || String(err) };
  }
}
