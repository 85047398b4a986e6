// Developer switch: tagged console logging and technical details on user-facing failures.
import { setApiServerOverride } from '../backend';

let debugOn = false;

interface DeveloperSettingsLike {
  unlocked?: unknown;
  apiServer?: unknown;
  debug?: unknown;
}

export function applyDeveloperSettings(developer: DeveloperSettingsLike | null | undefined): void {
  debugOn = developer?.debug === true;
  setApiServerOverride(developer?.unlocked === true ? developer.apiServer : null);
}

export function isDebugLogging(): boolean {
  return debugOn;
}

export function debugLog(tag: string, ...values: unknown[]): void {
  if (!debugOn) return;
  console.log(`[kloft:${tag}]`, ...values);
}

const SECRET_RULES: Array<[RegExp, string]> = [
  [/bearer\s+\S+/gi, 'Bearer ***'],
  [/authorization:\s*\S+/gi, 'Authorization: ***'],
  [/api[_-]?key[=:]\s*\S+/gi, 'api_key=***'],
  [/token[=:]\s*\S+/gi, 'token=***']
];

export function redactSecrets(text: string): string {
  let out = text;
  for (const [pattern, mask] of SECRET_RULES) out = out.replace(pattern, mask);
  return out;
}

const DETAIL_MAX = 240;

export function errorDetail(error: unknown): string | null {
  if (error === null || error === undefined) return null;
  const parts: string[] = [];
  if (typeof error === 'object') {
    const e = error as { status?: unknown; code?: unknown; message?: unknown };
    if (typeof e.status === 'number') parts.push(`HTTP ${e.status}`);
    if (typeof e.code === 'string' && e.code.trim() !== '') parts.push(e.code.trim());
    if (typeof e.message === 'string' && e.message.trim() !== '') parts.push(redactSecrets(e.message.trim()));
  } else if (typeof error === 'string' && error.trim() !== '') {
    parts.push(redactSecrets(error.trim()));
  }
  if (parts.length === 0) return null;
  return parts.join(' · ').slice(0, DETAIL_MAX);
}

export function withErrorDetail(message: string, error: unknown): string {
  if (!debugOn) return message;
  const detail = errorDetail(error);
  if (detail === null) return message;
  debugLog('error', detail, error);
  return message.includes(detail) ? message : `${message} (${detail})`;
}
