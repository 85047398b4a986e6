// The interface every transcription engine presents and the record it answers.
import type { AmtControl, AmtNote as MidiAmtNote, AmtTranscription as MidiAmtTranscription } from '$shared/lib/music';
import type { AmtEngineId } from './engine-table';

/** A transcribed note; Basic Pitch adds one pitch-bend value per frame (contour bins, the MIDI writer ignores them). */
export interface AmtNote extends MidiAmtNote {
  pitchBends?: number[];
}

export interface AmtTranscription extends MidiAmtTranscription {
  notes: AmtNote[];
  controls?: AmtControl[];
}

export type { AmtControl };

export type AmtProgress = (fraction: number) => void;
/** Told true when a load starts downloading the engine's files, false when that download is done. */
export type AmtDownloading = (downloading: boolean) => void;

export interface AmtEngine {
  readonly id: AmtEngineId;
  readonly labelKey: string;
  readonly sizeBytesApprox: number;
  /** The rate in Hz `transcribe` requires; the audio must also be mono. */
  readonly inputSampleRate: number;
  readonly shipped: boolean;
  /** Progress covers the whole load; `onDownloading` is called only when files are fetched. */
  load(onProgress?: AmtProgress, onDownloading?: AmtDownloading): Promise<void>;
  transcribe(audio: AudioBuffer, onProgress: AmtProgress): Promise<AmtTranscription>;
  /** Ends what the engine is doing now (its pending calls fail); engines that cannot, lack it. */
  stop?(): void;
}
