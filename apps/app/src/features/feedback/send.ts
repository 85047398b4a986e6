// Sending a feedback report: the user's texts with the build's context. Never throws and never
// retries; the dialog keeps the texts when a send fails.
import {
  analyticsEnvironment,
  apiBase,
  normalizeAppVersion,
  postFeedback,
  readOrCreateInstallId,
  safeLocalStorage
} from '$shared/lib/backend';
import { capabilities, currentInstallSource, buildDownloadTrack } from '$shared/lib/platform';
import { getAppVersion } from '$shared/lib/shell';
import { currentAppKind } from '$shared/lib/telemetry';

export type FeedbackSource = 'form' | 'connect_report';

export interface FeedbackContext {
  connectionType: string;
  connectStage: string;
  lastErrorCode: string;
}

export const EMPTY_FEEDBACK_CONTEXT: Readonly<FeedbackContext> = Object.freeze({
  connectionType: '',
  connectStage: '',
  lastErrorCode: ''
});

export interface FeedbackInput extends Partial<FeedbackContext> {
  screen: string;
  source: FeedbackSource;
  message: string;
  contact?: string;
}

/** True only when the backend says it kept the report. Never throws. */
export async function submitFeedback(input: FeedbackInput): Promise<boolean> {
  try {
    const appKind = await currentAppKind();
    const appVersion = normalizeAppVersion(await getAppVersion());
    const environment = analyticsEnvironment(apiBase());
    const platform = capabilities().os;
    const answer = await postFeedback({
      userId: readOrCreateInstallId(safeLocalStorage()),
      appVersion,
      appKind,
      installSource: currentInstallSource(),
      track: buildDownloadTrack(),
      platform,
      screen: input.screen,
      source: input.source,
      message: String(input.message ?? '').trim(),
      contact: String(input.contact ?? '').trim(),
      connectionType: input.connectionType ?? '',
      connectStage: input.connectStage ?? '',
      lastErrorCode: input.lastErrorCode ?? '',
      eventTime: new Date().toISOString(),
      ...(environment ? { environment } : {})
    });
    return answer.stored === true;
  } catch {
    return false;
  }
}
