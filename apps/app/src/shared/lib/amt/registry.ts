// The transcription engines by id: one object per engine, made on first use and kept for the
// life of the page; each imports its own code when first loaded. Tests put stand-ins in with
// `registerAmtEngine`.
import {
  deferredAmtEngine,
  importBasicPitchOrtEngine,
  importBasicPitchTfjsEngine,
  importTranskunOrtEngine
} from './deferred-engine';
import { AMT_ENGINE_ERROR } from './engine-error';
import {
  AMT_ENGINE_ENTRIES,
  AMT_ENGINE_IDS,
  DEFAULT_AMT_ENGINE_ID,
  isAmtEngineId,
  type AmtEngineEntry,
  type AmtEngineId
} from './engine-ids';
import type { AmtEngine, AmtProgress } from './types';
import { translate } from '../i18n';

const SERVER_ENGINE_IDS: readonly AmtEngineId[] = ['basic-pitch-ort', 'transkun-ort'];

const factories = new Map<AmtEngineId, () => AmtEngine>([
  ['basic-pitch-tfjs', () => deferredAmtEngine('basic-pitch-tfjs', importBasicPitchTfjsEngine)],
  ['basic-pitch-ort', () => deferredAmtEngine('basic-pitch-ort', importBasicPitchOrtEngine)],
  ['transkun-ort', () => deferredAmtEngine('transkun-ort', importTranskunOrtEngine)]
]);
const engines = new Map<AmtEngineId, AmtEngine>();

/** Puts an engine in under its id, in place of the one there. */
export function registerAmtEngine(id: AmtEngineId, create: () => AmtEngine): void {
  factories.set(id, create);
  engines.delete(id);
}

export function isServerAmtEngine(id: unknown): boolean {
  return (SERVER_ENGINE_IDS as readonly unknown[]).includes(id);
}

export function getAmtEngine(id: unknown): AmtEngine {
  if (!isAmtEngineId(id)) throw new Error(AMT_ENGINE_ERROR);
  let engine = engines.get(id);
  if (!engine) {
    const create = factories.get(id);
    if (!create) throw new Error(AMT_ENGINE_ERROR);
    engine = create();
    engines.set(id, engine);
  }
  return engine;
}

export function resolveAmtEngine(id: unknown): AmtEngine {
  return getAmtEngine(isAmtEngineId(id) ? id : DEFAULT_AMT_ENGINE_ID);
}

/**
 * Starts making an engine that ships with the app ready while its audio is still being chosen or
 * fetched, so the transcription's own load finds it done or under way. Nothing is downloaded for
 * this; a failure is left to that load to report.
 */
export function prepareAmtEngine(id: unknown, onProgress?: AmtProgress): void {
  const engine = resolveAmtEngine(id);
  if (engine.shipped) engine.load(onProgress).catch(() => {});
}

export const UNKNOWN_AMT_ENGINE_LABEL_KEY = 'search.youtube.engine.unknown';

/** Message key of an engine's name; unknown or missing ids have one of their own. */
export function amtEngineLabelKey(id: unknown): string {
  return isAmtEngineId(id) ? AMT_ENGINE_ENTRIES[id].labelKey : UNKNOWN_AMT_ENGINE_LABEL_KEY;
}

export function listAmtEngines({ serverOnly = false }: { serverOnly?: boolean } = {}): AmtEngineEntry[] {
  const ids = serverOnly ? SERVER_ENGINE_IDS : AMT_ENGINE_IDS;
  return ids.map((id) => AMT_ENGINE_ENTRIES[id]);
}

/** "~N MB" in the user's language, never below 1. */
export function formatEngineSize(bytes: number): string {
  return `~${translate('ui.size.mb', { n: Math.max(1, Math.round(bytes / 1048576)) })}`;
}
