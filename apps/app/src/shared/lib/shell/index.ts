// The window shell's bridge as the pages see it: guarded native calls and events, typed by the
// contract, and the file-saving helpers built on them.
export {
  Channel,
  ShellUnavailableError,
  getAppVersion,
  invokeCommand,
  isShellRuntime,
  listen,
  type ShellEvent,
  type ShellInternals,
  type Unlisten
} from './bridge';
export { bytesToBase64, saveDialog, writeFile, type SaveDialogOptions } from './files';
export type {
  AmtEngineProgress, AppListenerEvents, ArchiveSearchResponse, AudioOutputDevice, BaseDir,
  BitmidiSearchResponse, BleAdapterState, BleScanDevice, BleWriteType, CommandAnswer, CommandArgs,
  CommandArgsParam, CommandName, Commands, DeviceDiagnostics, EventName, EventPayload, Events,
  EventTarget, FileFilter, GattCharacteristic, GattService, MidiMessage, MidiPort,
  NativePlatformCapabilities, NoArgs, SavedMidiDeleteResult, SavedMidiExport, SavedMidiItem,
  SavedMidiList, SavedMidiPayload, TranskunEnsureResult, TranskunFileContent, TranskunModelStatus,
  UpdateDownloadProgress, YoutubeAudioBytes, YoutubeAudioFetch, YoutubeCacheClearResult,
  YoutubeCacheSize, YoutubeFetchProgress, YoutubeMidiFile, YoutubeSearchHit, YoutubeSearchResponse
} from './contract';
