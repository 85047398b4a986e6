// State of the About section while it is shown: the version, the developer unlock gesture, the
// update check and a running install. Everything pending is dropped when the section goes.
import { reportError, updateCheckErrorCode, updateInstallErrorCode } from '$shared/lib/errors';
import {
  updateHandoffText,
  updateInstallErrorText,
  updateProgressText,
  versionRelation,
  type Translate
} from '$features/update';
import { inAppUpdatesEnabled } from '$shared/lib/flags';
import { capabilities, type PlatformCapabilities, buildDownloadTrack } from '$shared/lib/platform';
import { getAppVersion } from '$shared/lib/shell';
import {
  updateInstaller,
  type UpdateCheckResult,
  type UpdateDownloadProgress,
  type UpdateInstaller,
  type UpdateTrackStatus,
  applyUpdateCheckToBadge,
  hideUpdateBadge,
  markUpdateInstalled,
  updateChecker,
  updatePlatform,
  type UpdateChecker
} from '$shared/lib/update';

/** Taps on the version row, each less than the pause apart, that unlock the developer section. */
export const DEVELOPER_UNLOCK_TAPS = 7;
export const DEVELOPER_TAP_PAUSE_MS = 1500;

export type UpdateLoad = 'loading' | 'ready' | 'error';
/** A text that follows the interface language. */
export type BannerText = (t: Translate) => string;

export interface AboutDeps {
  getVersion: () => Promise<string>;
  caps: () => PlatformCapabilities;
  inAppUpdates: (os: string) => boolean;
  checker: () => UpdateChecker | null;
  installer: () => UpdateInstaller | null;
  report: (code: string) => void;
  isUnlocked: () => boolean;
  unlock: () => void;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
}

export function defaultAboutDeps(isUnlocked: () => boolean, unlock: () => void): AboutDeps {
  return {
    getVersion: getAppVersion,
    caps: capabilities,
    inAppUpdates: inAppUpdatesEnabled,
    checker: updateChecker,
    installer: updateInstaller,
    report: reportError,
    isUnlocked,
    unlock,
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>)
  };
}

export function createAboutState(deps: AboutDeps) {
  const s = $state({
    version: '…',
    selectedTrack: buildDownloadTrack() as string,
    tracks: [] as UpdateTrackStatus[],
    load: 'loading' as UpdateLoad,
    errorReason: null as string | null,
    banner: null as BannerText | null,
    busy: false,
    progress: null as UpdateDownloadProgress | null
  });
  let taps = 0;
  let tapTimer: unknown = null;
  let controller: AbortController | null = null;
  let alive = true;
  // Bumped by every check; a result of an older check, or after the section went, is dropped.
  let checkGeneration = 0;

  function clearTapTimer() {
    if (tapTimer !== null) deps.clearTimer(tapTimer);
    tapTimer = null;
  }

  function updatesOn(): boolean {
    return deps.inAppUpdates(deps.caps().os);
  }

  async function runCheck(): Promise<void> {
    const generation = ++checkGeneration;
    s.load = 'loading';
    const caps = deps.caps();
    const platform = updatePlatform(caps.os);
    const checker = deps.checker();
    if (!platform || !checker) {
      // No platform to check for, or no checker in this build: an honest failure, never a guess.
      s.load = 'error';
      s.errorReason = null;
      s.tracks = [];
      hideUpdateBadge();
      deps.report('update:check');
      return;
    }
    const track = buildDownloadTrack();
    let result: UpdateCheckResult;
    try {
      result = (await checker({
        localVersion: s.version,
        edition: 'standalone',
        platform,
        arch: caps.arch,
        currentTrack: track
      })) as UpdateCheckResult;
    } catch {
      result = { kind: 'error', reason: 'network' };
    }
    if (!alive || generation !== checkGeneration) return;
    if (result.kind === 'error' && result.reason !== 'noLeaf') {
      const code = updateCheckErrorCode(result.reason);
      if (code) deps.report(code);
    }
    applyUpdateCheckToBadge(result, track);
    const tracks = Array.isArray(result.tracks) ? result.tracks : [];
    if (result.kind === 'error' && tracks.length === 0) {
      s.load = 'error';
      s.errorReason = result.reason ?? null;
      s.tracks = [];
      return;
    }
    s.tracks = tracks;
    s.load = 'ready';
    s.errorReason = null;
  }

  function selectedEntry(): UpdateTrackStatus | null {
    return s.tracks.find((t) => t.track === s.selectedTrack) ?? null;
  }

  return {
    get state() {
      return s;
    },
    selectedEntry,
    /** Reads the version once and, with in-app updates on, checks once. */
    async start(): Promise<void> {
      let version: string;
      try {
        version = await deps.getVersion();
      } catch {
        version = '—';
      }
      if (!alive) return;
      s.version = version;
      if (updatesOn()) await runCheck();
    },
    updatesOn,
    tapVersion(): void {
      if (deps.isUnlocked()) return;
      clearTapTimer();
      taps += 1;
      if (taps >= DEVELOPER_UNLOCK_TAPS) {
        taps = 0;
        deps.unlock();
        return;
      }
      tapTimer = deps.setTimer(() => {
        tapTimer = null;
        taps = 0;
      }, DEVELOPER_TAP_PAUSE_MS);
    },
    chooseTrack(track: string): void {
      if (s.busy) return;
      s.selectedTrack = track;
      s.banner = null;
    },
    async install(update: { track: string; version?: string; platform?: string }): Promise<void> {
      if (s.busy) return;
      const entry = s.tracks.find((t) => t.track === update.track);
      if (!entry?.pending || entry.building || versionRelation(s.version, entry.leaf?.version) !== 'newer') return;
      const installer = deps.installer();
      const caps = deps.caps();
      const platform = updatePlatform(caps.os) ?? caps.os;
      const remoteVersion = entry.pending.version;
      if (installer?.androidInstallGuard({ platform, localVersion: s.version, remoteVersion }) === 'blocked') {
        deps.report('update:downgrade');
        s.banner = (t) => t('settings.about.updates.downgradeError');
        return;
      }
      s.busy = true;
      s.progress = null;
      const ctl = new AbortController();
      controller = ctl;
      s.banner = (t) => t('settings.about.updates.downloading');
      let result;
      try {
        result = installer
          ? await installer.installUpdate(entry.pending, {
              updatesInApp: updatesOn(),
              currentTrack: buildDownloadTrack(),
              localVersion: s.version,
              signal: ctl.signal,
              onProgress: (progress) => {
                if (!alive || controller !== ctl) return;
                s.progress = progress;
                s.banner = (t) => updateProgressText(t, progress);
              },
              onHandoff: () => {
                if (!alive || controller !== ctl) return;
                s.progress = null;
                s.banner = (t) => t('settings.about.updates.handingOff');
              }
            })
          : { ok: false as const, reason: 'unsupported' };
      } catch (err) {
        result = { ok: false as const, reason: 'error', message: String(err) };
      }
      if (result.ok) {
        markUpdateInstalled();
        const updatePlatformName = entry.pending.platform;
        s.banner = (t) => updateHandoffText(t, updatePlatformName);
      } else {
        const code = updateInstallErrorCode(result.reason);
        if (code) deps.report(code);
        const reason = result.reason;
        s.banner = (t) => updateInstallErrorText(t, { reason });
      }
      s.busy = false;
      if (controller === ctl) controller = null;
      s.progress = null;
    },
    cancelInstall(): void {
      controller?.abort();
    },
    /** The section went away: drop pending answers, stop the tap timer, abort an install. */
    dispose(): void {
      alive = false;
      clearTapTimer();
      controller?.abort();
      controller = null;
    }
  };
}

export type AboutState = ReturnType<typeof createAboutState>;
