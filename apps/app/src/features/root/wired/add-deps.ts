// The library add dialog's audio transcription, progress texts and video form.
import {
  isAudioFileName,
  isAmtEngineId,
  DEFAULT_AMT_ENGINE_ID,
  localErrorCode,
  prepareLocalAudioEngine,
  localErrorMessage,
  transcribeLocalAudio,
  type AmtStage
} from '$shared/lib/amt';
import { translate } from '$shared/lib/i18n';
import type { OpenedSong } from '$shared/lib/library';
import { amtStageText, formatEta, ImportForm } from '$features/video-import';
import type { LibraryAddDeps, YoutubeImportFormProps } from '$features/library';
import type { Component } from 'svelte';

export const libraryAddDeps: LibraryAddDeps = {
  audio: {
    isAudioFileName,
    transcribeLocalAudio: (bytes, fileName, engineId, callbacks) =>
      transcribeLocalAudio<OpenedSong>(bytes, fileName, isAmtEngineId(engineId) ? engineId : DEFAULT_AMT_ENGINE_ID, {
        ...callbacks,
        onStage: (stage: AmtStage) => callbacks.onStage(stage)
      }),
    localErrorCode,
    localErrorMessage: (code) => localErrorMessage(code, translate),
    prepareEngine: prepareLocalAudioEngine
  },
  stageTexts: {
    amtStageText: (stage, progress) => amtStageText(stage as AmtStage, progress, translate),
    formatEta: (ms) => formatEta(ms, translate)
  },
  YoutubeImportForm: ImportForm as unknown as Component<YoutubeImportFormProps>
};
