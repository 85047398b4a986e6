// Telemetry events and feedback reports. Callers swallow every failure; nothing is retried.
import { configuredApiBase } from './base';
import { AnalyticsApiError, apiErrorParts } from './errors';
import { fetchWithDeadline, readJson } from './http';

export const POST_TIMEOUT_MS = 4000;

export interface AnalyticsEvent {
  eventName: string;
  userId: string;
  appVersion: string;
  appKind: string;
  installSource: string;
  eventTime: string;
  environment?: 'stg' | 'prod';
  properties?: Record<string, string>;
  value?: number;
}

export interface FeedbackPayload {
  userId: string;
  appVersion: string;
  appKind: string;
  installSource: string;
  track: string;
  platform: string;
  screen: string;
  source: string;
  message: string;
  contact: string;
  connectionType: string;
  connectStage: string;
  lastErrorCode: string;
  eventTime: string;
  environment?: 'stg' | 'prod';
}

async function postJson(path: string, record: unknown): Promise<{ stored: boolean }> {
  const { res, body, bodyOk } = await fetchWithDeadline(
    configuredApiBase() + path,
    { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(record) },
    POST_TIMEOUT_MS,
    readJson
  );
  if (!bodyOk && !res.ok) throw new AnalyticsApiError(res.status, 'invalid_json', `HTTP ${res.status}`);
  if (!res.ok) {
    const { code, message } = apiErrorParts(body);
    throw new AnalyticsApiError(res.status, code ?? 'http_error', message ?? `HTTP ${res.status}`);
  }
  const stored = bodyOk && body !== null && typeof body === 'object' && (body as { stored?: unknown }).stored === true;
  return { stored };
}

export function postEvent(event: AnalyticsEvent): Promise<{ stored: boolean }> {
  return postJson('/v1/events', event);
}

export function postFeedback(payload: FeedbackPayload): Promise<{ stored: boolean }> {
  return postJson('/v1/feedback', payload);
}
