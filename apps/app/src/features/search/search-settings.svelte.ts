// State and rules of the search settings section: which sources the search tab asks, the
// conversion engine, and the sizes of the video cache and the downloaded Transkun model with
// their clear and delete actions. Page thread; each action is single-flight through its flag.
import {
  deleteTranskunModel,
  formatEngineSize,
  getTranskunModelStatus,
  isAmtEngineId,
  isServerAmtEngine,
  listAmtEngines,
  type AmtEngineEntry,
  type AmtEngineId
} from '$shared/lib/amt';
import { reportError } from '$shared/lib/errors';
import { translate } from '$shared/lib/i18n';
import { canDisableSearchSource, type AppSettings, type SearchSource } from '$shared/lib/settings';
import { clearYoutubeCache, formatCacheSize, getYoutubeCacheSize } from '$shared/lib/youtube';
import { searchServices } from './services';

/** An engine as the section's menus list it. */
export type EngineEntry = Pick<AmtEngineEntry, 'id' | 'labelKey' | 'sizeBytesApprox'>;

/** What the section uses of the video cache, the model cache and the engine registry. */
export interface SearchSettingsDeps {
  getYoutubeCacheSize: () => Promise<{ bytes: number }>;
  clearYoutubeCache: () => Promise<unknown>;
  getTranskunModelStatus: () => Promise<{ present: boolean; bytes: number }>;
  deleteTranskunModel: () => Promise<unknown>;
  listAmtEngines: (options: { serverOnly: boolean }) => EngineEntry[];
  isServerAmtEngine: (id: unknown) => boolean;
  setYoutubeJobEngine: (id: AmtEngineId) => void;
}

export const defaultSearchSettingsDeps: SearchSettingsDeps = {
  getYoutubeCacheSize,
  clearYoutubeCache,
  getTranskunModelStatus,
  deleteTranskunModel,
  listAmtEngines,
  isServerAmtEngine,
  setYoutubeJobEngine: (id) => searchServices().setYoutubeJobEngine(id)
};

export { formatCacheSize, formatEngineSize };

/** The settings with a source switched: off only while another enabled source remains, on at the end. */
export function toggleSearchSource(settings: AppSettings, source: SearchSource, videoOn: boolean): AppSettings {
  const list = settings.librarySources;
  if (list.includes(source)) {
    if (!canDisableSearchSource(list, source, videoOn)) return settings;
    return { ...settings, librarySources: list.filter((s) => s !== source) };
  }
  return { ...settings, librarySources: [...list, source] };
}

/** The settings with the chosen engine, or null when the id is not one the conversion accepts. */
export function chooseEngine(
  settings: AppSettings,
  id: string,
  serverConvert: boolean,
  deps: Pick<SearchSettingsDeps, 'isServerAmtEngine' | 'setYoutubeJobEngine'>
): AppSettings | null {
  const accepted = serverConvert ? deps.isServerAmtEngine(id) : isAmtEngineId(id);
  if (!accepted || !isAmtEngineId(id)) return null;
  deps.setYoutubeJobEngine(id);
  return { ...settings, amtEngine: id };
}

export function createSearchSettingsState(deps: SearchSettingsDeps) {
  const s = $state({
    cacheBytes: 0,
    clearingCache: false,
    cacheMsg: null as string | null,
    modelPresent: false,
    modelBytes: 0,
    deletingModel: false,
    modelMsg: null as string | null
  });

  async function refresh(videoOn: boolean, serverConvert: boolean): Promise<void> {
    if (!videoOn) return;
    try {
      const answer = await deps.getYoutubeCacheSize();
      s.cacheBytes = Number(answer?.bytes) || 0;
    } catch {
      s.cacheBytes = 0;
    }
    if (serverConvert) {
      s.modelPresent = false;
      s.modelBytes = 0;
      return;
    }
    try {
      const status = await deps.getTranskunModelStatus();
      s.modelPresent = status?.present === true;
      s.modelBytes = Number(status?.bytes) || 0;
    } catch {
      s.modelPresent = false;
      s.modelBytes = 0;
    }
  }

  async function clearCache(): Promise<void> {
    if (s.clearingCache || !(s.cacheBytes > 0)) return;
    s.clearingCache = true;
    s.cacheMsg = null;
    try {
      await deps.clearYoutubeCache();
      s.cacheBytes = 0;
      s.cacheMsg = translate('settings.search.cache.cleared');
    } catch {
      reportError('youtube:cache_clear_failed');
      s.cacheMsg = translate('settings.search.error.cacheClearFailed');
    } finally {
      s.clearingCache = false;
    }
  }

  async function deleteModel(): Promise<void> {
    if (s.deletingModel || !s.modelPresent) return;
    s.deletingModel = true;
    s.modelMsg = null;
    try {
      await deps.deleteTranskunModel();
      s.modelPresent = false;
      s.modelBytes = 0;
      s.modelMsg = translate('settings.search.model.deleted');
    } catch {
      reportError('amt:model_delete');
      s.modelMsg = translate('settings.search.error.modelDeleteFailed');
    } finally {
      s.deletingModel = false;
    }
  }

  return { state: s, refresh, clearCache, deleteModel };
}
