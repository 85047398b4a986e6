// Notes from Basic Pitch's outputs: our note events, then the package's pitch bends and frame
// timing (imported on first use, apart from the network).
import { MIN_NOTE_FRAMES, NOTE_FRAME_THRESHOLD, NOTE_ONSET_THRESHOLD } from './basic-pitch-framing';
import { basicPitchNoteEvents } from './basic-pitch-note-events';
import { retryingOnce } from './engine-error';
import type { AmtTranscription } from './types';

const loadPostProcessing = retryingOnce(() => import('@spotify/basic-pitch/esm/toMidi.js'));

export const importBasicPitchNotes = loadPostProcessing;

/** Notes in seconds from the stitched frame, onset and contour rows. */
export async function basicPitchNotes(
  frames: number[][],
  onsets: number[][],
  contours: number[][]
): Promise<AmtTranscription> {
  const post = await loadPostProcessing();
  const events = basicPitchNoteEvents(frames, onsets, NOTE_ONSET_THRESHOLD, NOTE_FRAME_THRESHOLD, MIN_NOTE_FRAMES);
  const notes = post.noteFramesToTime(post.addPitchBendsToNoteEvents(contours, events));
  return {
    notes: notes.map((n) => ({
      pitchMidi: n.pitchMidi,
      startTimeSeconds: n.startTimeSeconds,
      durationSeconds: n.durationSeconds,
      amplitude: n.amplitude,
      ...(n.pitchBends ? { pitchBends: n.pitchBends } : {})
    }))
  };
}
