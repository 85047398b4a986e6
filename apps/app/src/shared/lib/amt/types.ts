// The interface every transcription engine presents and the record it answers.
import type { AmtControl, AmtNote as MidiAmtNote, AmtTranscription as MidiAmtTranscription } from '$shared/lib/music';
import type { AmtEngineId } from './engine-ids';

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

export interface AmtEngine {
  readonly id: AmtEngineId;
  readonly labelKey: string;
  readonly sizeBytesApprox: number;
  /** The rate in Hz `transcribe` requires; the audio must also be mono. */
  readonly inputSampleRate: number;
  load(onProgress?: AmtProgress): Promise<void>;
  transcribe(audio: AudioBuffer, onProgress: AmtProgress): Promise<AmtTranscription>;
}
