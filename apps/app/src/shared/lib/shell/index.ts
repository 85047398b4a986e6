// The window shell's bridge as the pages see it: guarded native calls and events, typed by the
// contract, and the file-saving helpers built on them.
export {
  Channel,
  getAppVersion,
  invokeCommand,
  isShellRuntime,
  listen,
  type ShellInternals,
  type Unlisten
} from './bridge';
export { base64ToBytes, bytesToBase64, readShellFile, saveDialog, writeFile } from './files';
export type {
  ArchiveSearchResponse,
  BitmidiSearchResponse,
  CommandAnswer,
  CommandArgsParam,
  CommandName,
  NativePlatformCapabilities,
  SavedMidiDeleteResult,
  SavedMidiItem,
  SavedMidiPayload,
  TranskunEnsureResult,
  TranskunModelStatus,
  UpdateDownloadProgress,
  YoutubeAudioFetch,
  YoutubeCacheSize,
  YoutubeFetchProgress,
  YoutubeMidiFile,
  YoutubeSearchResponse
} from './contract';
