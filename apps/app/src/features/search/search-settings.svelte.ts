// State and rules of the search settings section: which sources the search tab asks, the
// conversion engine, and the sizes of the video cache and the downloaded Transkun model with
// their clear and delete actions. Page thread; each action is single-flight through its flag.
import { AMT_ENGINE_IDS, isAmtEngineId, type AmtEngineId } from '$shared/lib/amt';
import { reportError } from '$shared/lib/errors';
import { translate } from '$shared/lib/i18n';
import { canDisableSearchSource, type AppSettings, type SearchSource } from '$shared/lib/settings';
import { invokeCommand } from '$shared/lib/shell';

export interface EngineEntry {
  id: AmtEngineId;
  labelKey: string;
  sizeBytesApprox: number;
}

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

const SERVER_ENGINES: readonly AmtEngineId[] = ['basic-pitch-ort', 'transkun-ort'];

// Engine names and sizes as the engine menus show them, until the app hands in the registry.
const ENGINE_TABLE: Record<AmtEngineId, Omit<EngineEntry, 'id'>> = {
  'basic-pitch-tfjs': { labelKey: 'search.youtube.engine.tfjs', sizeBytesApprox: 8388608 },
  'basic-pitch-ort': { labelKey: 'search.youtube.engine.ort', sizeBytesApprox: 15728640 },
  'transkun-ort': { labelKey: 'search.youtube.engine.transkun', sizeBytesApprox: 62914560 }
};

export const defaultSearchSettingsDeps: SearchSettingsDeps = {
  getYoutubeCacheSize: () => invokeCommand('youtube_cache_size'),
  clearYoutubeCache: () => invokeCommand('youtube_clear_cache'),
  getTranskunModelStatus: () => invokeCommand('amt_engine_transkun_status'),
  deleteTranskunModel: () => invokeCommand('amt_engine_delete_transkun'),
  listAmtEngines: ({ serverOnly }) =>
    (serverOnly ? SERVER_ENGINES : AMT_ENGINE_IDS).map((id) => ({ id, ...ENGINE_TABLE[id] })),
  isServerAmtEngine: (id) => typeof id === 'string' && (SERVER_ENGINES as readonly string[]).includes(id),
  setYoutubeJobEngine: () => {}
};

const MIB = 1048576;

export function formatCacheSize(bytes: number): string {
  if (!Number.isFinite(bytes) || !(bytes > 0)) return '0 MB';
  return `${Math.max(1, Math.round(bytes / MIB))} MB`;
}

export function formatEngineSize(bytes: number): string {
  return `~${Math.max(1, Math.round(bytes / MIB))} MB`;
}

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
