// Error codes of user-visible failures: reporting, and the classifiers of native error texts.
import { errorCodeFromMessage } from '../backend';
import { trackClientError } from '../telemetry';
import { errorText } from './text';

export { errorText } from './text';
export { default as ErrorMessage } from './ErrorMessage.svelte';
export { nativeErrorKey, shownError, shownErrorText, ShownFailure, type ShownError } from './shown';

const UNREPORTED_ERROR_CODES: readonly string[] = Object.freeze(['local:cancelled', 'cancelled']);

/** Reports a failure the user sees; cancellations are never reported. Returns at once. */
export function reportError(text: string): void {
  try {
    const code = errorCodeFromMessage(text);
    if (!code || UNREPORTED_ERROR_CODES.includes(code)) return;
    trackClientError(code).catch(() => {});
  } catch {
    // reporting must never reach the caller
  }
}

function isNetworkErrorText(lower: string): boolean {
  return (
    ['timed out', 'network unavailable', 'network error', 'http client error', 'read error'].some((w) =>
      lower.includes(w)
    ) ||
    (lower.includes('metadata error') && !lower.includes('invalid json'))
  );
}

export function searchErrorCode(error: unknown): string {
  const t = errorText(error).toLowerCase();
  if (t === '') return 'search:ipc';
  if (t.includes('enter a search query')) return 'bad_request';
  if (isNetworkErrorText(t)) return 'network';
  if (
    t.includes('invalid json') ||
    t.includes('temporarily unavailable') ||
    t.includes('http ') ||
    t.includes('too large')
  )
    return 'upstream';
  return 'search:ipc';
}

export function libraryErrorCode(error: unknown, fallback: string): string {
  const t = errorText(error).toLowerCase();
  if (t === '') return fallback;
  if (isNetworkErrorText(t)) return 'network';
  if (t.includes('invalid json')) return 'upstream';
  if (t.includes('not a midi') || t.includes('invalid midi') || t.includes('no .mid')) return 'song:not_midi';
  if (t.includes('not found') || t.includes('no files') || t.includes('missing name')) return 'song:missing';
  if (t.includes('http')) return 'http_error';
  if (t.includes('too large')) return 'upstream';
  if (t.includes('missing') || t.includes('unknown library')) return 'bad_request';
  if (t.includes('saved midi') && t.includes('failed')) return 'library:io';
  return fallback;
}

const INSTALL_REASONS = ['hash', 'signing', 'edition', 'permission', 'downgrade', 'signature', 'open', 'unsupported'];

export function updateCheckErrorCode(reason: string | null | undefined): string | null {
  switch (reason) {
    case 'noLeaf':
      return null;
    case 'network':
      return 'network';
    case 'parse':
      return 'update:parse';
    case 'unknown':
      return 'update:version';
    default:
      return 'update:check';
  }
}

export function updateInstallErrorCode(reason: string | null | undefined): string | null {
  if (reason === 'cancelled') return null;
  if (reason === 'network') return 'network';
  if (typeof reason === 'string' && INSTALL_REASONS.includes(reason)) return `update:${reason}`;
  return 'update:install';
}
