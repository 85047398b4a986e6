// The source and engine texts of a saved song's row, and the row's key.
import { amtEngineLabelKey } from '../amt';
import { translate } from '../i18n';
import type { SavedMidiItem } from '../shell';

type LabelledItem = Pick<SavedMidiItem, 'source' | 'id' | 'engineId'>;

export function catalogSourceLabel(source: string): string {
  return source === 'bitmidi' ? 'BitMidi' : 'Internet Archive';
}

export function librarySourceLabel(source: string): string {
  if (source === 'youtube') return 'YouTube';
  if (source === 'local') return 'Device';
  if (source === 'recorded') return 'Recorded';
  return catalogSourceLabel(source);
}

export function engineLabel(engineId: string | null | undefined): string {
  return translate(amtEngineLabelKey(engineId));
}

export function savedItemSourceText(item: LabelledItem, youtubeEnabled = true): string {
  if (item.source === 'local') return translate('library.saved.source.local');
  if (item.source === 'recorded') return translate('library.saved.source.recorded');
  if (item.source === 'youtube' && !youtubeEnabled) return translate('library.saved.source.converted');
  return librarySourceLabel(item.source);
}

export function savedItemMeta(item: LabelledItem, youtubeEnabled = true): string {
  const source = savedItemSourceText(item, youtubeEnabled);
  const withEngine = item.source === 'youtube' || (item.source === 'local' && !!item.engineId);
  return withEngine
    ? translate('library.saved.itemMetaEngine', { source, engine: engineLabel(item.engineId) })
    : translate('library.saved.itemMeta', { source });
}

/**
 * A saved row's key: source, id, engine and file name. The id comes from the file's stem with its
 * extension dropped in any letter case, so "Song.mid" and "Song.MID" share it; their file names
 * keep them apart.
 */
export function savedItemKey(item: LabelledItem & Pick<SavedMidiItem, 'fileName'>): string {
  return `${item.source}:${item.id}:${item.engineId ?? ''}:${item.fileName}`;
}

/** Longest content key a song_open event carries. */
export const CONTENT_ID_MAX = 160;

/** "source:id[:engine]" of an opened song, or null when a part is missing or the key too long. */
export function songContentId(source: string, id: string | number, engineId?: string | null): string | null {
  const clean = (v: unknown) =>
    String(v ?? '')
      .replace(/[\u0000-\u001f]/g, '')
      .trim();
  const s = clean(source);
  const i = clean(id);
  const e = clean(engineId);
  if (s === '' || i === '') return null;
  const key = e === '' ? `${s}:${i}` : `${s}:${i}:${e}`;
  return key.length > CONTENT_ID_MAX ? null : key;
}

// The search panel's video rules, beside the other flag-dependent texts of saved songs.

/** Video search needs the flag and a platform that can convert videos. */
export function videoSearchPossible(youtubeEnabled: boolean, platformCanConvert: boolean): boolean {
  return youtubeEnabled && platformCanConvert;
}

/** The "not available on this device" notice: the flag is on but the platform cannot convert. */
export function videoPlatformNoticeShown(youtubeEnabled: boolean, platformCanConvert: boolean): boolean {
  return youtubeEnabled && !platformCanConvert;
}

/** With the flag off a pasted video link is searched as plain text. */
export function videoLinkIsPlainText(youtubeEnabled: boolean): boolean {
  return !youtubeEnabled;
}

export function searchFieldKeys(youtubeEnabled: boolean): { label: string; placeholder: string } {
  return youtubeEnabled
    ? { label: 'search.label', placeholder: 'search.placeholder' }
    : { label: 'search.label.lite', placeholder: 'search.placeholder.lite' };
}
