// The saved library as the pages use it: the native commands behind one service layer, and the
// titles, labels and keys the library views, search and root page show.
export {
  deleteSavedMidi,
  exportSavedMidi,
  ExportWriteError,
  importLocalMidiFile,
  importRecordedMidi,
  importTranscribedLocalMidi,
  listSavedMidi,
  nextTask,
  openSavedMidi,
  saveCatalogItem,
  saveMidiFile,
  splitPath,
  type OpenedSong
} from './commands';
export { catalogSourceLabel, savedItemKey, savedItemMeta, songContentId } from './labels';
export type { SavedMidiItem } from '../shell';
