// The contract between the pages and the native side: for every command the pages may call, its
// argument object and its answer; for every event the native side emits, its payload. The
// program's own 39 commands come first, then the shell's and plug-ins' commands the pages use.
// `invokeCommand` and `listen` are typed over these maps, so a misspelt name, a missing or
// ill-typed argument or a misread answer fails the type check instead of a call at run time.
// Commands of features still being built are listed with the types their native side answers.
import type { Channel } from './bridge';

/** Arguments of a command that takes none; any body is ignored by the native side. */
export type NoArgs = Record<string, never>;

// ---- Answers of the program's commands -------------------------------------------------------

export type MidiPort = { id: string; name: string; direction: 'input' | 'output' | 'both' };
export type AudioOutputDevice = { id: string; name: string; isDefault: boolean };
export type DeviceDiagnostics = { osVersion: string; installer: string };

/** The native answer of `platform_capabilities`; the pages read it field by field. */
export type NativePlatformCapabilities = {
  nativeAudio: boolean;
  usbMidi: boolean;
  youtubeMidi: boolean;
  localAmt: boolean;
  apkInstall: boolean;
  audioOutputDeviceSelect: boolean;
  uiPlatform: 'desktop' | 'mobile';
  installSource: string;
  os: string;
  arch: string;
};

export type BitmidiSearchResponse = {
  results: unknown[];
  total: number | null;
  page: number;
  pageSize: number;
  pageTotal: number | null;
};

export type ArchiveSearchResponse = {
  docs: unknown[];
  numFound: number | null;
  page: number;
  rows: number;
};

export type YoutubeSearchHit = { videoId: string; title: string; durationSec: number | null; channel: string | null };
export type YoutubeSearchResponse = { results: YoutubeSearchHit[]; query: string };

export type SavedMidiPayload = { base64: string; fileName: string; fromCache: boolean };
export type SavedMidiItem = {
  source: string;
  id: string;
  title: string;
  engineId: string | null;
  openedAt: number;
  fileName: string;
  /** Which write of the file was listed: a delete with it spares a song saved again since. */
  revision?: string;
};
export type SavedMidiList = { items: SavedMidiItem[] };
/** `replaced`: the item was saved again after it was listed, and nothing was removed. */
export type SavedMidiDeleteResult = { removedFiles: number; replaced?: boolean };
export type SavedMidiExport = { base64: string; suggestedFileName?: string };

export type YoutubeMidiFile = {
  base64: string;
  path: string;
  videoId: string;
  fileName: string;
  engineId: string;
  fromCache: boolean;
};
export type YoutubeAudioBytes = { base64: string; videoId: string };
export type YoutubeAudioFetch = { path: string; videoId: string; title: string | null; durationSec: number | null };
export type YoutubeCacheSize = { bytes: number };
export type YoutubeCacheClearResult = { removedDirs: number };

export type TranskunEnsureResult = { dir: string; alreadyCached: string[]; downloaded: string[] };
export type TranskunModelStatus = { present: boolean; bytes: number };
export type TranskunFileContent = { base64: string; byteLength: number };

// ---- Types of the Bluetooth LE plug-in -----------------------------------------------------

export type BleScanDevice = {
  address: string;
  name: string;
  isConnected: boolean;
  isBonded: boolean;
  manufacturerData: Record<string, number[]>;
  serviceData: Record<string, number[]>;
  services: string[];
  rssi: number | null;
  txPowerLevel: number | null;
};
export type GattCharacteristic = { uuid: string; descriptors: string[]; properties: number };
export type GattService = { uuid: string; characteristics: GattCharacteristic[] };
export type BleWriteType = 'withResponse' | 'withoutResponse';
export type BleAdapterState = 'Unknown' | 'Off' | 'On';

// ---- Types of the shell's own commands -----------------------------------------------------

/** Folders the shell's file access resolves a relative path against. */
export type BaseDir = 'appCache' | 'home' | 'download' | 'document' | 'desktop';
export type FileFilter = { name: string; extensions: string[] };
export type EventTarget = { kind: 'Any' };

/** What a channel argument may be: the object itself or its serialised form. */
type ChannelRef<T> = Channel<T> | `__CHANNEL__:${number}`;

// ---- The command map -----------------------------------------------------------------------

type Command<Args, Answer> = { args: Args; answer: Answer };

export type Commands = {
  // the program's commands
  midi_send: Command<{ status: number; data1: number; data2?: number | null }, null>;
  audio_blip: Command<NoArgs, null>;
  install_apk: Command<{ path: string }, never>;
  audio_ensure: Command<NoArgs, true>;
  midi_connect: Command<{ inputId: string; outputId?: string | null }, null>;
  audio_note_on: Command<{ note: number; velocity: number }, null>;
  audio_all_off: Command<NoArgs, null>;
  audio_note_off: Command<{ note: number }, null>;
  bitmidi_search: Command<{ q: string; page?: number | null; pageSize?: number | null }, BitmidiSearchResponse>;
  archive_search: Command<{ q: string; page?: number | null; rows?: number | null }, ArchiveSearchResponse>;
  youtube_search: Command<{ query: string; limit?: number | null }, YoutubeSearchResponse>;
  audio_set_muted: Command<{ muted: boolean }, null>;
  midi_list_ports: Command<NoArgs, MidiPort[]>;
  midi_disconnect: Command<NoArgs, null>;
  audio_set_volume: Command<{ volume: number }, null>;
  library_save_midi: Command<{ source: string; id: string; title?: string | null }, SavedMidiPayload>;
  youtube_read_midi: Command<{ videoId: string; engineId: string; title?: string | null }, YoutubeMidiFile | null>;
  library_list_saved: Command<NoArgs, SavedMidiList>;
  library_open_saved: Command<{ source: string; id: string; engineId?: string | null }, SavedMidiPayload>;
  device_diagnostics: Command<NoArgs, DeviceDiagnostics>;
  youtube_read_audio: Command<{ videoId: string }, YoutubeAudioBytes>;
  youtube_write_midi: Command<
    { videoId: string; engineId: string; base64: string; title?: string | null },
    YoutubeMidiFile
  >;
  youtube_cache_size: Command<NoArgs, YoutubeCacheSize>;
  youtube_fetch_audio: Command<{ url: string; videoId: string }, YoutubeAudioFetch>;
  youtube_cancel_fetch: Command<{ videoId: string }, null>;
  youtube_clear_cache: Command<NoArgs, YoutubeCacheClearResult>;
  library_delete_saved: Command<
    { source: string; id: string; engineId?: string | null; revision?: string | null },
    SavedMidiDeleteResult
  >;
  library_export_saved: Command<
    { source: string; id: string; engineId?: string | null; title?: string | null },
    SavedMidiExport
  >;
  platform_capabilities: Command<NoArgs, NativePlatformCapabilities>;
  audio_set_output_device: Command<{ deviceId?: string | null }, null>;
  download_pending_update: Command<
    { url: string; sha256: string; fileName: string; bytesHint?: number | null },
    string
  >;
  audio_list_output_devices: Command<NoArgs, AudioOutputDevice[]>;
  library_import_local_midi: Command<
    { id: string; title?: string | null; base64: string; engineId?: string | null },
    SavedMidiPayload
  >;
  set_system_bar_appearance: Command<{ light: boolean; theme: string }, null>;
  amt_engine_ensure_transkun: Command<NoArgs, TranskunEnsureResult>;
  amt_engine_transkun_status: Command<NoArgs, TranskunModelStatus>;
  amt_engine_delete_transkun: Command<NoArgs, TranskunModelStatus>;
  library_import_recorded_midi: Command<{ id: string; title?: string | null; base64: string }, SavedMidiPayload>;
  amt_engine_read_transkun_file: Command<{ name: string }, TranskunFileContent>;
  cancel_download_pending_update: Command<NoArgs, null>;

  // the shell's application, event, path and resource areas
  'plugin:app|version': Command<NoArgs, string>;
  'plugin:app|exit': Command<NoArgs, null>;
  'plugin:app|register_listener': Command<{ event: string; handler: ChannelRef<unknown> }, null>;
  'plugin:app|remove_listener': Command<{ event: string; channelId: number }, null>;
  'plugin:event|listen': Command<{ event: string; target: EventTarget; handler: number }, number>;
  'plugin:event|unlisten': Command<{ event: string; eventId: unknown }, null>;
  'plugin:path|join': Command<{ paths: string[] }, string>;
  'plugin:path|resolve_directory': Command<{ directory: BaseDir; path?: string }, string>;
  'plugin:resources|close': Command<{ rid: number }, null>;

  // the dialog, file-access and opener plug-ins
  'plugin:dialog|save': Command<
    { options: { defaultPath?: string; filters: FileFilter[]; title?: string } },
    string | null
  >;
  'plugin:fs|write_file': Command<{ path: string; baseDir?: BaseDir; contents: string }, null>;
  'plugin:fs|mkdir': Command<{ path: string; baseDir?: BaseDir; recursive?: boolean }, null>;
  'plugin:fs|remove': Command<{ path: string; baseDir?: BaseDir; recursive?: boolean }, null>;
  'plugin:opener|open_path': Command<{ path: string; with?: string }, null>;

  // the Bluetooth LE plug-in: the ten commands the pages call
  'plugin:wendle|scan': Command<
    // The radio's records, checked field by field by the page.
    { timeout: number; onDevices: ChannelRef<unknown>; allowIbeacons: boolean },
    null
  >;
  'plugin:wendle|stop_scan': Command<NoArgs, null>;
  'plugin:wendle|connect': Command<
    { address: string; onDisconnect: ChannelRef<unknown>; allowIbeacons: boolean },
    null
  >;
  'plugin:wendle|disconnect': Command<NoArgs, null>;
  'plugin:wendle|send': Command<
    { characteristic: string; data: number[]; writeType: BleWriteType; service?: string | null },
    null
  >;
  'plugin:wendle|recv': Command<{ characteristic: string; service?: string | null }, number[]>;
  'plugin:wendle|subscribe': Command<
    { characteristic: string; service?: string | null; onData: ChannelRef<number[]> },
    null
  >;
  'plugin:wendle|unsubscribe': Command<{ characteristic: string; service?: string | null }, null>;
  'plugin:wendle|list_services': Command<{ address: string }, GattService[]>;
  'plugin:wendle|check_permissions': Command<{ askIfDenied: boolean }, true>;
};

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]['args'];
export type CommandAnswer<C extends CommandName> = Commands[C]['answer'];

/** The argument list of a command: optional when it takes none or only optional keys. */
export type CommandArgsParam<C extends CommandName> = C extends CommandName
  ? Record<never, never> extends CommandArgs<C>
    ? [args?: CommandArgs<C>]
    : [args: CommandArgs<C>]
  : never;

// ---- The event map -------------------------------------------------------------------------

export type MidiMessage = {
  type: 'noteon' | 'noteoff';
  note: number;
  velocity: number;
  channel: number;
  timestamp: number;
};

export type YoutubeFetchProgress = {
  videoId: string;
  stage: 'tools' | 'probe' | 'download' | 'extract';
  progress: number | null;
};

export type UpdateDownloadProgress = { bytesReceived: number; bytesTotal: number | null; fraction: number | null };
export type AmtEngineProgress = { progress: number };

export type Events = {
  'midi-message': MidiMessage;
  'youtube-fetch-progress': YoutubeFetchProgress;
  'update-download-progress': UpdateDownloadProgress;
  'amt-engine-progress': AmtEngineProgress;
};

export type EventName = keyof Events;
export type EventPayload<E extends EventName> = Events[E];

/** Events of the application plug-in's own listeners ('plugin:app|register_listener'). */
export type AppListenerEvents = {
  'back-button': null;
};
