// Video error codes: the native "youtube:" reasons plus the pages' own, and their messages.
import { errorDetail, isDebugLogging, withErrorDetail } from '../debug';
import type { Translate } from '../i18n';

/** Reason word -> message key; the native reasons first, then the pages' own. */
export const YOUTUBE_ERROR_KEYS = Object.freeze({
  too_long: 'search.youtube.error.tooLong',
  live: 'search.youtube.error.live',
  private: 'search.youtube.error.private',
  age_restricted: 'search.youtube.error.ageRestricted',
  unavailable: 'search.youtube.error.unavailable',
  network: 'search.youtube.error.network',
  platform: 'search.youtube.error.platform',
  tools: 'search.youtube.error.tools',
  amt_empty: 'search.youtube.error.amtEmpty',
  amt_engine: 'search.youtube.error.amtEngine',
  failed: 'search.youtube.error.failed',
  cache_clear_failed: 'search.youtube.error.cacheClearFailed'
} as const);

export type YoutubeErrorReason = keyof typeof YOUTUBE_ERROR_KEYS;

const REASON_PATTERN = /^youtube:([A-Za-z0-9_]+)/i;
const PREFIX_PATTERN = /^youtube:/i;
const DETAILED_CODE = /^youtube:[A-Za-z0-9_]+\s*[·|]\s*(.+)$/is;
const DETAIL_MAX = 240;

function isReason(word: string): word is YoutubeErrorReason {
  return Object.prototype.hasOwnProperty.call(YOUTUBE_ERROR_KEYS, word);
}

export function youtubeErrorReason(text: string | null | undefined): YoutubeErrorReason | null {
  if (typeof text !== 'string' || text === '') return null;
  const m = REASON_PATTERN.exec(text.trim());
  if (!m) return null;
  const word = m[1].toLowerCase();
  return isReason(word) ? word : null;
}

function codeOfText(text: string): string {
  const reason = youtubeErrorReason(text);
  if (reason) return `youtube:${reason}`;
  const trimmed = text.trim();
  if (PREFIX_PATTERN.test(trimmed)) return trimmed.split(/[·|]/)[0].trim();
  return 'youtube:failed';
}

/** The "youtube:" code of any failure; with the debug switch on, its detail follows " · ". */
export function youtubeErrorCode(error: unknown): string {
  let code = 'youtube:failed';
  if (typeof error === 'string' && error.trim() !== '') {
    code = codeOfText(error);
  } else if (error && typeof error === 'object') {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string' && message.trim() !== '') code = codeOfText(message);
  }
  if (isDebugLogging()) {
    const detail = errorDetail(error);
    if (detail && !PREFIX_PATTERN.test(detail)) code = `${code} · ${detail}`;
  }
  return code;
}

/** Reasons a second try can get past: the network, a time-out, an unexplained failure. Missing
 *  tools, a private or too long video and the like end the same way every time. */
const RETRYABLE_REASONS: readonly YoutubeErrorReason[] = ['network', 'failed', 'amt_engine'];

/** Whether Retry can help after this failure (a code without a known reason counts as "failed"). */
export function youtubeErrorRetryable(code: string | null | undefined): boolean {
  return RETRYABLE_REASONS.includes(youtubeErrorReason(code) ?? 'failed');
}

export function youtubeErrorMessage(code: string | null | undefined, t: Translate): string {
  const text = typeof code === 'string' ? code.trim() : '';
  const reason = youtubeErrorReason(text);
  const message = reason
    ? t(YOUTUBE_ERROR_KEYS[reason])
    : text !== ''
      ? t('search.youtube.error.failed')
      : t('search.youtube.status.error');
  if (!isDebugLogging()) return message;
  const m = DETAILED_CODE.exec(text);
  return m ? withErrorDetail(message, m[1].trim().slice(0, DETAIL_MAX)) : message;
}
