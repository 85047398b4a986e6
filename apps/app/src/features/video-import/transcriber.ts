// The transcription the video job runs on fetched audio. The engines live in their own module;
// the app hands their audio-to-MIDI function in here once at start-up.
import type { AmtRunOptions, TranscribedMidi } from '$shared/lib/amt';

export type { AmtRunOptions, AmtStage, TranscribedMidi } from '$shared/lib/amt';

export type TranscribeAudioToMidi = (
  audio: AudioBuffer,
  engineId: string,
  options?: AmtRunOptions,
  emptyCode?: string
) => Promise<TranscribedMidi>;

export interface YoutubeImportWiring {
  /** The engines' audio-to-MIDI run. */
  transcribe: TranscribeAudioToMidi | null;
  /** The library's content key of an opened song ("youtube", id); null sends nothing. */
  songContentId: (source: string, id: string) => string | null;
  /** Starts getting an engine ready while the audio is fetched. */
  prepareEngine: (engineId: string) => void;
}

const notWired: TranscribeAudioToMidi = () => Promise.reject(new Error('youtube:amt_engine'));

const wiring: YoutubeImportWiring = { transcribe: null, songContentId: () => null, prepareEngine: () => {} };

export function configureYoutubeImport(parts: Partial<YoutubeImportWiring>): void {
  Object.assign(wiring, parts);
}

export function youtubeTranscriber(): TranscribeAudioToMidi {
  return wiring.transcribe ?? notWired;
}

export function prepareYoutubeEngine(engineId: string): void {
  wiring.prepareEngine(engineId);
}

export function youtubeSongContentId(id: string): string | null {
  return wiring.songContentId('youtube', id);
}
