// The anonymous install identifier and the application version as sent to the backend.
export const INSTALL_ID_STORAGE_KEY = 'keyloft.install-id';
export const INSTALL_ID_PATTERN = /^[A-Za-z0-9_-]{8,128}$/;
export const APP_VERSION_PATTERN = /^[A-Za-z0-9][A-Za-z0-9.+_-]{0,63}$/;

export type StorageLike = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export function safeLocalStorage(): Storage | null {
  try {
    if (typeof globalThis === 'undefined' || !('localStorage' in globalThis)) return null;
    const storage = (globalThis as { localStorage?: Storage }).localStorage;
    return storage ?? null;
  } catch {
    return null;
  }
}

function newInstallId(): string {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  if (c && typeof c.randomUUID === 'function') {
    try {
      return c.randomUUID().toLowerCase();
    } catch {
      // fall through to the time-based form
    }
  }
  return `inst${Date.now().toString(16)}${Math.random().toString(16).slice(2)}`.slice(0, 32);
}

export function readOrCreateInstallId(storage: StorageLike | null): string {
  try {
    const stored = storage?.getItem(INSTALL_ID_STORAGE_KEY)?.trim();
    if (stored && INSTALL_ID_PATTERN.test(stored)) return stored;
    const id = newInstallId();
    storage?.setItem(INSTALL_ID_STORAGE_KEY, id);
    return id;
  } catch {
    return newInstallId();
  }
}

export function normalizeAppVersion(version: string | null | undefined): string {
  const v = typeof version === 'string' ? version.trim() : '';
  if (v === '' || v === '-' || v === '—') return 'dev';
  return APP_VERSION_PATTERN.test(v) ? v : 'dev';
}
