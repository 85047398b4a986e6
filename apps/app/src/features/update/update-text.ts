// Update status texts of the About section, by reason and state.
import { compareVersions } from '$shared/lib/update';

export type Translate = (key: string, params?: Record<string, string | number>) => string;
export type VersionRelation = 'unknown' | 'newer' | 'older' | 'equal';

export function versionRelation(
  localVersion: string | null | undefined,
  remoteVersion: string | null | undefined
): VersionRelation {
  const local = (localVersion ?? '').trim();
  const remote = (remoteVersion ?? '').trim();
  if (local === '' || local === '—' || local === '…' || remote === '') return 'unknown';
  const c = compareVersions(local, remote);
  if (c === null) return 'unknown';
  return c < 0 ? 'newer' : c > 0 ? 'older' : 'equal';
}

export interface InstallButtonState {
  load: 'loading' | 'error' | 'ready';
  relation: VersionRelation;
  hasPending: boolean;
  building: boolean;
  installBusy: boolean;
}

export function canInstallUpdate(s: InstallButtonState): boolean {
  return (
    s.load === 'ready' &&
    s.relation === 'newer' &&
    s.hasPending === true &&
    s.building !== true &&
    s.installBusy !== true
  );
}

export interface UpdateStatusState {
  load: 'loading' | 'error' | 'ready';
  errorReason: string | null;
  relation: VersionRelation;
  building: boolean;
  hasLeaf: boolean;
  remoteVersion: string | null;
}

const P = 'settings.about.updates.';

export function updateCheckErrorText(t: Translate, { reason }: { reason: string | null | undefined }): string {
  switch (reason) {
    case 'noLeaf':
      return t(P + 'noBuild');
    case 'network':
      return t(P + 'checkNetworkError');
    case 'parse':
      return t(P + 'checkParseError');
    case 'unknown':
      return t(P + 'checkUnknownVersion');
    default:
      return t(P + 'error');
  }
}

const INSTALL_TEXT_KEYS: Record<string, string> = {
  cancelled: 'cancelled',
  hash: 'hashError',
  network: 'networkError',
  signing: 'signingError',
  edition: 'editionError',
  permission: 'permissionError',
  downgrade: 'downgradeError',
  signature: 'signatureError',
  open: 'openError',
  unsupported: 'installUnsupported'
};

export function updateInstallErrorText(t: Translate, { reason }: { reason: string | null | undefined }): string {
  const key =
    typeof reason === 'string' && Object.prototype.hasOwnProperty.call(INSTALL_TEXT_KEYS, reason)
      ? INSTALL_TEXT_KEYS[reason]
      : 'installError';
  return t(P + key);
}

export function updateStatusText(t: Translate, s: UpdateStatusState): string | null {
  if (s.load === 'loading') return null;
  if (s.load === 'error') return s.errorReason ? updateCheckErrorText(t, { reason: s.errorReason }) : t(P + 'error');
  if (s.building) return t(P + 'building');
  if (!s.hasLeaf) return t(P + 'noBuild');
  if (s.relation === 'older') return t(P + 'alreadyNewer');
  if (s.relation === 'equal') return t(P + 'upToDate');
  if (s.relation === 'newer' && s.remoteVersion) return t(P + 'available', { version: s.remoteVersion });
  return t(P + 'checkUnknownVersion');
}

export function updateProgressText(t: Translate, progress: { fraction?: number | null } | null | undefined): string {
  const f = progress?.fraction;
  if (typeof f === 'number' && Number.isFinite(f)) return t(P + 'progress', { percent: Math.round(f * 100) });
  return t(P + 'downloading');
}

export function updateHandoffText(t: Translate, platform: string | null | undefined): string {
  return platform && platform !== 'android' ? t(P + 'openOpened') : t(P + 'installOpened');
}

export function trackOptionLabel(label: string, version: string | null | undefined): string {
  const v = (version ?? '').trim();
  return v === '' ? label : `${label} (${v})`;
}
