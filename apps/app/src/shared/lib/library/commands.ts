// The pages' one way to the saved library: every open, save, import, list, delete and export
// goes through here. Native failures are reported once with their error code and passed on
// unchanged (the views show the native text); a returned song is parsed into an `OpenedSong`.
// Holds no state: every call is a fresh command.
import { errorText, libraryErrorCode, reportError, shownErrorText, ShownFailure } from '../errors';
import { isFlagOn } from '../flags';
import { translateStatic } from '../i18n';
import { MidiFormatError, PercussionOnlyError, readPieceReusing, type Piece } from '../music';
import {
  base64ToBytes,
  bytesToBase64,
  invokeCommand,
  isShellRuntime,
  saveDialog,
  writeFile,
  type CommandAnswer,
  type CommandArgsParam,
  type CommandName,
  type SavedMidiDeleteResult,
  type SavedMidiItem,
  type SavedMidiPayload
} from '../shell';
import { trackSongOpen } from '../telemetry';
import { songContentId } from './labels';
import { localMidiIdentity, midiFileNameFromTitle, replaceForbiddenNameChars, withDisplayTitle } from './titles';

export interface OpenedSong {
  piece: Piece;
  fileName: string;
  fromCache: boolean;
}

export interface CatalogItem {
  id: string | number;
  title: string;
  source: 'bitmidi' | 'archive';
}

type LibraryCommand =
  | 'library_save_midi'
  | 'library_import_local_midi'
  | 'library_import_recorded_midi'
  | 'library_list_saved'
  | 'library_open_saved'
  | 'library_delete_saved'
  | 'library_export_saved';

type ItemRef = Pick<SavedMidiItem, 'source' | 'id' | 'engineId'>;

export async function invokeLibraryCommand<C extends LibraryCommand & CommandName>(
  command: C,
  args: CommandArgsParam<C>[0],
  fallbackCode: string
): Promise<CommandAnswer<C>> {
  try {
    return await invokeCommand(command, ...([args] as CommandArgsParam<C>));
  } catch (failure) {
    reportError(libraryErrorCode(failure, fallbackCode));
    throw failure;
  }
}

function savedEmptyError(): Error {
  reportError('song:empty');
  return new Error(translateStatic('library.error.savedEmpty'));
}

function decode(base64: unknown): Uint8Array {
  try {
    return typeof base64 === 'string' ? base64ToBytes(base64) : new Uint8Array(0);
  } catch {
    return new Uint8Array(0);
  }
}

/** Why a file could not be read, in the language shown; the reader's own words go to the details. */
function parseFailure(err: unknown): ShownFailure {
  const fault = err instanceof MidiFormatError ? err.fault : 'damaged';
  const text = translateStatic('library.error.parseWithReason', {
    message: translateStatic(`library.error.fault.${fault}`)
  });
  return new ShownFailure(shownErrorText(text, [err instanceof Error ? err.message : String(err)]));
}

export function openedSongFromPayload(payload: SavedMidiPayload, title?: string | null): OpenedSong {
  const bytes = decode(payload?.base64);
  if (bytes.length === 0) throw savedEmptyError();
  let piece: Piece;
  try {
    piece = readPieceReusing(bytes);
  } catch (err) {
    reportError('song:parse');
    if (err instanceof PercussionOnlyError) throw new Error(translateStatic('library.error.percussionOnly'));
    throw parseFailure(err);
  }
  const fileName =
    typeof title === 'string' && title.trim() !== '' ? midiFileNameFromTitle(title) : payload.fileName || 'saved.mid';
  return { piece, fileName, fromCache: payload.fromCache === true };
}

function opened(song: OpenedSong, source: string, id: string | number, engineId?: string | null): OpenedSong {
  void trackSongOpen(songContentId(source, id, engineId));
  return song;
}

export async function saveCatalogItem(item: CatalogItem): Promise<OpenedSong> {
  const payload = await invokeLibraryCommand(
    'library_save_midi',
    { source: item.source, id: String(item.id), title: item.title },
    'song:download'
  );
  return opened(openedSongFromPayload(payload, item.title), item.source, item.id);
}

async function importLocal(bytes: Uint8Array, id: string, title: string, engineId: string | null): Promise<OpenedSong> {
  const payload = await invokeLibraryCommand(
    'library_import_local_midi',
    { id, title, base64: bytesToBase64(bytes), engineId },
    'song:import'
  );
  return opened(openedSongFromPayload(payload, title), 'local', id, engineId);
}

export function importLocalMidiFile(bytes: Uint8Array, fileName: string): Promise<OpenedSong> {
  const { id, title } = localMidiIdentity(fileName);
  return importLocal(bytes, id, title, null);
}

export function importTranscribedLocalMidi(
  midiBytes: Uint8Array,
  id: string,
  title: string,
  engineId: string
): Promise<OpenedSong> {
  return importLocal(midiBytes, id, title, engineId);
}

export async function importRecordedMidi(midiBytes: Uint8Array, id: string, title: string): Promise<OpenedSong> {
  const payload = await invokeLibraryCommand(
    'library_import_recorded_midi',
    { id, title, base64: bytesToBase64(midiBytes) },
    'song:import'
  );
  return opened(openedSongFromPayload(payload, title), 'recorded', id);
}

/** The saved songs in the native order, video items under their display titles. */
/** Items given their display titles per slice, each slice in its own task. */
const TITLE_SLICE = 1000;

/** Outside the window shell there is no saved library: an empty list, not an error. */
export async function listSavedMidi(): Promise<SavedMidiItem[]> {
  if (!isShellRuntime()) return [];
  const answer = await invokeLibraryCommand('library_list_saved', {}, 'library:list');
  const items = Array.isArray(answer?.items) ? answer.items : [];
  const youtubeEnabled = isFlagOn('youtube.enabled');
  // The answer was parsed in this task; a long library takes its titles in later ones.
  const out: SavedMidiItem[] = [];
  for (let from = 0; from < items.length; from += TITLE_SLICE) {
    await nextTask();
    for (const item of items.slice(from, from + TITLE_SLICE)) out.push(withDisplayTitle(item, youtubeEnabled));
  }
  return out;
}

/** Resolves in a later task, so the page can draw and answer input in between. */
export function nextTask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

const itemArgs = (item: ItemRef) => ({ source: item.source, id: item.id, engineId: item.engineId });

export async function openSavedMidi(item: SavedMidiItem): Promise<OpenedSong> {
  const payload = await invokeLibraryCommand('library_open_saved', itemArgs(item), 'song:open');
  // The title the list shows, so a video item with a fallback title opens under that label.
  return opened(openedSongFromPayload(payload, item.title), item.source, item.id, item.engineId);
}

/** With the list's revision, only the file the list showed goes: a song saved again since stays. */
export function deleteSavedMidi(item: ItemRef & Pick<SavedMidiItem, 'revision'>): Promise<SavedMidiDeleteResult> {
  const args = typeof item.revision === 'string' ? { ...itemArgs(item), revision: item.revision } : itemArgs(item);
  return invokeLibraryCommand('library_delete_saved', args, 'library:delete');
}

/** The name the save dialog proposes when the native side suggests none. */
export function exportDefaultName(item: Pick<SavedMidiItem, 'id' | 'title'>, suggested?: string | null): string {
  const fromNative = String(suggested ?? '').trim();
  if (fromNative !== '') return fromNative;
  return `${replaceForbiddenNameChars(item.title || item.id)}.mid`;
}

/** Asks where to save the item's file and writes it there; {exported: false} when cancelled. */
export async function exportSavedMidi(
  item: SavedMidiItem,
  options: { onWriting?: () => void } = {}
): Promise<{ exported: boolean; path: string | null }> {
  const answer = await invokeLibraryCommand(
    'library_export_saved',
    { ...itemArgs(item), title: item.title },
    'library:export'
  );
  const bytes = decode(answer?.base64);
  if (bytes.length === 0) throw savedEmptyError();
  const path = await saveMidiFile(exportDefaultName(item, answer.suggestedFileName), bytes, options);
  return { exported: path !== null, path };
}

/** A path's folder (everything before its last "/", or "/" for a file in the root) and file name. */
export function splitPath(path: string): { folder: string; file: string } {
  const slash = path.lastIndexOf('/');
  return { folder: path.slice(0, Math.max(slash, 1)), file: path.slice(slash + 1) };
}

/** The chosen file could not be written; `folder` is where it was to go, for the message. */
export class ExportWriteError extends Error {
  constructor(
    readonly folder: string,
    readonly failure: unknown
  ) {
    super(`Could not write to ${folder}: ${errorText(failure)}`);
    this.name = 'ExportWriteError';
  }
}

/** Asks where to save MIDI bytes and writes them there; the path written, null when the user cancelled. */
export async function saveMidiFile(
  defaultName: string,
  bytes: Uint8Array,
  options: { onWriting?: () => void } = {}
): Promise<string | null> {
  const path = await saveDialog({ defaultPath: defaultName, filters: [{ name: 'MIDI', extensions: ['mid'] }] });
  if (!path) return null;
  options.onWriting?.();
  try {
    await writeFile(path, bytes);
  } catch (failure) {
    reportError('library:export');
    throw new ExportWriteError(splitPath(path).folder, failure);
  }
  return path;
}
