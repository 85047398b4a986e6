// Titles and file names of saved songs: what a person reads in the list, and the names a song
// is handed on or saved under. Pure text work, no native calls.
import { translateStatic } from '../i18n';
import type { SavedMidiItem } from '../shell';

/** Characters no file name on any desktop may hold. */
const FORBIDDEN_NAME_CHARS = /[/\\?%*:|"<>]/g;
const MIDI_EXTENSION = /\.midi?$/i;
const SAFE_STEM_TOKEN = /^[A-Za-z0-9_-]+$/;

type TitledItem = Pick<SavedMidiItem, 'source' | 'id' | 'title' | 'engineId' | 'fileName'>;

export function stripMidiExtension(text: string): string {
  return String(text ?? '')
    .trim()
    .replace(MIDI_EXTENSION, '');
}

export function isSafeStemToken(text: string): boolean {
  return SAFE_STEM_TOKEN.test(text);
}

/** The forbidden characters of a file name replaced by "_". */
export function replaceForbiddenNameChars(text: string): string {
  return text.replace(FORBIDDEN_NAME_CHARS, '_');
}

/**
 * A video item whose title is a stored file stem ("abc__basic-pitch-tfjs", "abc.mid") rather
 * than a name a person would read.
 */
export function needsYoutubeFallbackTitle(item: TitledItem): boolean {
  if (item.source !== 'youtube') return false;
  const t = String(item.title ?? '').trim();
  const n = String(item.id ?? '').trim();
  if (t === '' || (n !== '' && t === n)) return true;
  const a = stripMidiExtension(item.fileName ?? '');
  if (a.includes('__') && (t === a || stripMidiExtension(t) === a || t === String(item.fileName ?? '').trim())) {
    return true;
  }
  const e = String(item.engineId ?? '').trim();
  const stem = stripMidiExtension(t);
  if (n !== '' && e !== '' && isSafeStemToken(e) && stem === `${n}__${e}`) return true;
  return n !== '' && stem.startsWith(`${n}__`) && isSafeStemToken(stem.slice(n.length + 2));
}

/** The video id of a stored stem "id__engine", or the empty text. */
export function idFromStoredTitle(title: string): string {
  const s = stripMidiExtension(title);
  const at = s.indexOf('__');
  if (at <= 0) return '';
  const head = s.slice(0, at);
  return isSafeStemToken(s.slice(at + 2)) ? head : '';
}

export function savedItemDisplayTitle(item: TitledItem, youtubeEnabled = true): string {
  if (!needsYoutubeFallbackTitle(item)) return item.title;
  const id = String(item.id ?? '').trim() || idFromStoredTitle(item.title ?? '');
  if (id === '') return item.title;
  return youtubeEnabled ? translateStatic('library.saved.youtubeFallback', { id }) : id;
}

export function withDisplayTitle<T extends TitledItem>(item: T, youtubeEnabled: boolean): T {
  const title = savedItemDisplayTitle(item, youtubeEnabled);
  return title === item.title ? item : { ...item, title };
}

/** The file name a song is handed on under: the title made safe, ".mid" appended. */
export function midiFileNameFromTitle(title: string): string {
  const stem = replaceForbiddenNameChars(String(title ?? ''))
    .trim()
    .replace(MIDI_EXTENSION, '')
    .trim();
  return `${stem || 'MIDI'}.mid`;
}

/** Id and title of a file chosen on the device: its name without folders and extension. */
export function localMidiIdentity(fileName: string): { id: string; title: string } {
  const text = String(fileName ?? '');
  const base = text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1);
  const name = base.trim().replace(MIDI_EXTENSION, '').trim() || 'MIDI';
  return { id: name, title: name };
}
