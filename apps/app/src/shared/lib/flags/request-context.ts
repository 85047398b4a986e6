// What a flags request says about this install: platform, build, version and the host's
// diagnostics, gathered here so that the backend client never calls a native command.
import type { FlagsRequestContext } from '../backend';
import { normalizeAppVersion, readOrCreateInstallId, safeLocalStorage } from '../backend';
import { buildDownloadTrack, currentInstallSource } from '../platform';
import { loadCapabilities } from '../platform';
import { getAppVersion, invokeCommand, isShellRuntime } from '../shell';

export async function readDeviceDiagnostics(): Promise<{ osVersion: string; installer: string }> {
  if (!isShellRuntime()) return { osVersion: '', installer: '' };
  try {
    const a = await invokeCommand<unknown>('device_diagnostics');
    const r = (a && typeof a === 'object' ? a : {}) as Record<string, unknown>;
    return {
      osVersion: typeof r.osVersion === 'string' ? r.osVersion : '',
      installer: typeof r.installer === 'string' ? r.installer : ''
    };
  } catch {
    return { osVersion: '', installer: '' };
  }
}

export async function flagsRequestContext(): Promise<FlagsRequestContext> {
  const [caps, version, diag] = await Promise.all([loadCapabilities(), getAppVersion(), readDeviceDiagnostics()]);
  return {
    platform: caps.os,
    installSource: currentInstallSource(),
    track: buildDownloadTrack(),
    appVersion: normalizeAppVersion(version),
    installId: readOrCreateInstallId(safeLocalStorage()),
    osVersion: diag.osVersion,
    installer: diag.installer
  };
}
