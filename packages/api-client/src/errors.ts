// Error codes: the form, how one is read from an error text, and the page-wide reporting hook.
export const ERROR_CODE_PATTERN = /^[a-z][a-z0-9_:]{0,63}$/;

export const API_ERROR_CODES = [
  'bad_request',
  'not_found',
  'not_ready',
  'rate_limited',
  'upstream',
  'ytdlp_missing',
  'ffmpeg_missing',
  'ytdlp_failed',
  'decode_failed',
  'too_long',
  'too_large',
  'youtube_private',
  'youtube_age',
  'youtube_live',
  'youtube_unavailable',
  'internal'
] as const;

export interface ApiErrorBody {
  error?: { code?: string; message?: string };
}

export function errorCodeFromMessage(text: string | null | undefined): string | null {
  if (typeof text !== 'string' || text === '') return null;
  const head = text
    .trim()
    .split(/\s*[·|]/)[0]
    .trim()
    .toLowerCase();
  return ERROR_CODE_PATTERN.test(head) ? head : null;
}

let reporter: ((code: string) => void) | null = null;

export function setApiErrorReporter(fn: ((code: string) => void) | null): void {
  reporter = fn;
}

export function reportApiErrorCode(code: string): void {
  if (typeof code !== 'string' || !ERROR_CODE_PATTERN.test(code) || !reporter) return;
  try {
    reporter(code);
  } catch {
    // reporting must never break the caller
  }
}

export class AnalyticsApiError extends Error {
  readonly status: number;
  readonly code: string;
  constructor(status: number, code: string, message: string) {
    super(message);
    this.name = 'AnalyticsApiError';
    this.status = status;
    this.code = code;
  }
}

export class SearchApiError extends Error {
  readonly status: number;
  readonly code: string;
  constructor(status: number, code: string, message: string) {
    super(message);
    this.name = 'SearchApiError';
    this.status = status;
    this.code = code;
  }
}

/** The code and message of a backend error body, when it has them as texts. */
export function apiErrorParts(body: unknown): { code?: string; message?: string } {
  if (!body || typeof body !== 'object') return {};
  const err = (body as ApiErrorBody).error;
  if (!err || typeof err !== 'object') return {};
  return {
    code: typeof err.code === 'string' && err.code !== '' ? err.code : undefined,
    message: typeof err.message === 'string' && err.message !== '' ? err.message : undefined
  };
}
