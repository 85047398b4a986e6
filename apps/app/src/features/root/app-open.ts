// The "app_open" usage event: at most one attempt per run, decided by the flags known at start-up.
import { debugLog } from '$shared/lib/debug';
import { analyticsEnabled, flagsConfigVersion } from '$shared/lib/flags';
import { trackEvent, type TrackEventInput } from '$shared/lib/telemetry';

export interface AppOpenDeps {
  analyticsEnabled: () => boolean;
  flagsConfigVersion: () => number | null;
  trackEvent: (input: TrackEventInput) => Promise<{ stored: boolean } | null>;
  debugLog: (tag: string, ...values: unknown[]) => void;
}

export function createAppOpenSender(deps: AppOpenDeps): () => Promise<void> {
  let sent = false;
  return async () => {
    if (sent) return;
    // Marked before the flag is read: analytics turned on later in the run sends nothing.
    sent = true;
    try {
      if (!deps.analyticsEnabled()) return;
      const version = deps.flagsConfigVersion();
      const answer = await deps.trackEvent({
        eventName: 'app_open',
        properties: { flags_version: version === null ? '0' : String(version) }
      });
      if (answer === null) deps.debugLog('analytics', 'app_open dropped');
      else if (!answer.stored) deps.debugLog('analytics', 'app_open accepted but not stored');
    } catch (err) {
      deps.debugLog('analytics', 'app_open dropped', err);
    }
  };
}

export const sendAppOpen = createAppOpenSender({ analyticsEnabled, flagsConfigVersion, trackEvent, debugLog });
