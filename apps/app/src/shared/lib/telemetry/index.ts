// Anonymous usage events. Nothing here may disturb the user: every failure ends quietly, nothing
// is retried, and no event carries what the user wrote or played.
import {
  analyticsEnvironment,
  apiBase,
  errorCodeFromMessage,
  normalizeAppVersion,
  postEvent,
  readOrCreateInstallId,
  safeLocalStorage,
  setApiErrorReporter,
  type AnalyticsEvent
} from '../backend';
import { getAppVersion } from '../shell';
import { currentInstallSource } from '../platform';
import { analyticsEnabled } from '../flags';

export async function currentAppKind(): Promise<string> {
  return 'app';
}

export interface TrackEventInput {
  eventName: string;
  properties?: Record<string, string>;
  value?: number;
  appVersion?: string;
}

export async function trackEvent(input: TrackEventInput): Promise<{ stored: boolean } | null> {
  try {
    if (!analyticsEnabled()) return null;
    const appVersion = normalizeAppVersion(input.appVersion ?? (await getAppVersion()));
    const environment = analyticsEnvironment(apiBase());
    const userId = readOrCreateInstallId(safeLocalStorage());
    const appKind = await currentAppKind();
    const event: AnalyticsEvent = {
      eventName: input.eventName,
      userId,
      appVersion,
      appKind,
      installSource: currentInstallSource(),
      eventTime: new Date().toISOString()
    };
    if (environment) event.environment = environment;
    if (input.properties && Object.keys(input.properties).length > 0) event.properties = { ...input.properties };
    if (input.value !== undefined) event.value = input.value;
    return await postEvent(event);
  } catch {
    return null;
  }
}

export function trackSongOpen(contentId: string | null | undefined): Promise<{ stored: boolean } | null> {
  if (typeof contentId !== 'string' || contentId === '') return Promise.resolve(null);
  return trackEvent({ eventName: 'song_open', properties: { content_id: contentId } });
}

export function trackPracticeSeconds(seconds: number): Promise<{ stored: boolean } | null> {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 1) return Promise.resolve(null);
  return trackEvent({ eventName: 'practice_seconds', value: Math.round(seconds * 1000) / 1000 });
}

export function trackConvert(
  eventName: 'convert_ok' | 'convert_fail',
  errorText?: string | null
): Promise<{ stored: boolean } | null> {
  const code = eventName === 'convert_fail' ? errorCodeFromMessage(errorText ?? '') : null;
  return trackEvent({ eventName, ...(code ? { properties: { error_code: code } } : {}) });
}

export function trackClientError(text: string): Promise<{ stored: boolean } | null> {
  const code = errorCodeFromMessage(text);
  if (!code) return Promise.resolve(null);
  return trackEvent({ eventName: 'client_error', properties: { error_code: code } });
}

setApiErrorReporter((code) => {
  void trackClientError(code);
});
