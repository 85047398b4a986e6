// What the add dialog needs from the audio transcription and video import modules. They are
// handed in by the page that mounts the library, so this feature imports neither.
import type { Component } from 'svelte';
import type { OpenedSong } from '$shared/lib/library';

export interface LocalAudioCallbacks {
  isCancelled: () => boolean;
  /** Aborted by Cancel: the transcription engine is stopped at once. */
  signal: AbortSignal;
  onStage: (stage: string) => void;
  onEngineProgress: (progress: number) => void;
  onProgress: (progress: number) => void;
}

export interface LocalAudioImport {
  isAudioFileName: (name: string) => boolean;
  transcribeLocalAudio: (
    bytes: Uint8Array,
    fileName: string,
    engineId: string,
    callbacks: LocalAudioCallbacks
  ) => Promise<OpenedSong>;
  localErrorCode: (failure: unknown) => string;
  localErrorMessage: (code: string) => string;
  /** Starts getting the engine ready while the user picks a file. */
  prepareEngine?: (engineId: string) => void;
}

export interface AmtStageTexts {
  amtStageText: (stage: string, progress: number | null) => string;
  formatEta: (ms: number) => string;
}

export type YoutubeImportFormProps = {
  youtubeMidiAvailable: boolean;
  showUrlField: boolean;
  onOpened: (piece: OpenedSong['piece'], fileName: string) => void;
  amtEngine: string;
};

export interface LibraryAddDeps {
  audio?: LocalAudioImport;
  stageTexts?: AmtStageTexts;
  YoutubeImportForm?: Component<YoutubeImportFormProps>;
}
