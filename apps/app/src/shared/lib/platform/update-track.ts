import { buildSetting } from './build-settings';

export const UPDATE_TRACKS = ['release', 'nightly', 'latest'] as const;
export type UpdateTrack = (typeof UPDATE_TRACKS)[number];

export function isUpdateTrack(value: unknown): value is UpdateTrack {
  return typeof value === 'string' && (UPDATE_TRACKS as readonly string[]).includes(value);
}

/** The update track this build follows. */
export function buildDownloadTrack(): UpdateTrack {
  return normalizeTrack(buildSetting('DOWNLOAD_TRACK'));
}

/** A track name (any case, blanks around) or "release". */
export function normalizeTrack(value: unknown): UpdateTrack {
  const raw = typeof value === 'string' ? value.trim().toLowerCase() : '';
  return isUpdateTrack(raw) ? raw : 'release';
}
