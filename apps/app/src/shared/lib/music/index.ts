export {
  parseMidiPiece,
  PercussionOnlyError,
  recordingToMidi,
  transcriptionToMidi,
  type AmtControl,
  type AmtNote,
  type AmtTranscription,
  type Piece,
  type PieceNote,
  type RecordedNote
} from './piece';
export { perPiece, readPieceReusing } from './reuse';
export { MidiFormatError } from './smf';
export { median, segmentPiece, type Phrase, type Segmentation, type Stage, type TimeSpan } from './segment';
export { assignHands, soundingPitchesAt, type Hand, type HandAssignment, type HandMode } from './hands';
export {
  chordName,
  chordPitches,
  consonanceScore,
  midiToFrequency,
  pitchName,
  suggestConsonantNotes,
  type ChordQuality,
  type ConsonanceLevel
} from './theory';
export { default as PitchSpectrum } from './PitchSpectrum.svelte';
