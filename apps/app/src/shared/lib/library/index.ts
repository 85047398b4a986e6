// The saved library as the pages use it: the native commands behind one service layer, and the
// titles, labels and keys the library views, search and root page show.
export {
  deleteSavedMidi,
  exportDefaultName,
  exportSavedMidi,
  ExportWriteError,
  importLocalMidiFile,
  importRecordedMidi,
  importTranscribedLocalMidi,
  invokeLibraryCommand,
  listSavedMidi,
  nextTask,
  openSavedMidi,
  openedSongFromPayload,
  saveCatalogItem,
  saveMidiFile,
  type CatalogItem,
  type OpenedSong
} from './services';
export {
  idFromStoredTitle,
  isSafeStemToken,
  localMidiIdentity,
  midiFileNameFromTitle,
  needsYoutubeFallbackTitle,
  replaceForbiddenNameChars,
  savedItemDisplayTitle,
  stripMidiExtension,
  withDisplayTitle
} from './titles';
export {
  CONTENT_ID_MAX,
  catalogSourceLabel,
  engineLabel,
  librarySourceLabel,
  savedItemKey,
  savedItemMeta,
  savedItemSourceText,
  searchFieldKeys,
  songContentId,
  videoLinkIsPlainText,
  videoPlatformNoticeShown,
  videoSearchPossible
} from './labels';
export { base64ToBytes, bytesToBase64 } from '../shell';
export type { SavedMidiDeleteResult, SavedMidiExport, SavedMidiItem, SavedMidiList, SavedMidiPayload } from '../shell';
