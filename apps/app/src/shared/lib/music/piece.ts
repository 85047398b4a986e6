import { readSmf, writeSmf, type MidiBytes, type SmfOutEvent, type SmfNoteEvent } from './smf';

export interface PieceNote {
  /** MIDI note number 0-127. */
  pitch: number;
  /** Seconds from the start of the file. */
  onset: number;
  /** Seconds, >= 0. */
  duration: number;
  /** MIDI velocity 0-127. */
  velocity: number;
  /** Channel 0-15 of the note-on. */
  channel: number;
}

export interface TempoPoint {
  time: number;
  bpm: number;
}

export interface TimeSignaturePoint {
  time: number;
  numerator: number;
  denominator: number;
}

export interface Piece {
  name: string;
  duration: number;
  tempoBpm: number;
  notes: PieceNote[];
  ppq: number;
  tempos: TempoPoint[];
  timeSignatures: TimeSignaturePoint[];
}

/** One note of a free-play recording. */
export interface RecordedNote {
  pitchMidi: number;
  startTimeSeconds: number;
  durationSeconds: number;
  /** 0 to 1. */
  velocity: number;
}

export interface AmtNote {
  pitchMidi: number;
  startTimeSeconds: number;
  durationSeconds: number;
  /** 0 to 1. */
  amplitude: number;
}

export interface AmtControl {
  controller: number;
  /** 0 to 1. */
  value: number;
  timeSeconds: number;
}

/** What a transcription engine returns; only the fields the writer needs. */
export interface AmtTranscription {
  notes: AmtNote[];
  controls?: AmtControl[];
}

export const DEFAULT_BPM = 120;
const UNTITLED = 'Untitled';

interface TempoSegment {
  tick: number;
  time: number;
  bpm: number;
}

/** Tick-to-seconds conversion; 120 BPM applies before the first tempo event. */
function tempoMap(ppq: number, events: { tick: number; bpm: number }[]) {
  // Seconds for a tick count at a tempo, in one division so that whole
  // numbers of ticks give the nearest double (384 ticks at 120 BPM is 0.4).
  const span = (ticks: number, bpm: number) => (ticks * 60) / (ppq * bpm);
  const segments: TempoSegment[] = [{ tick: 0, time: 0, bpm: DEFAULT_BPM }];
  for (const e of events) {
    const prev = segments[segments.length - 1];
    segments.push({ tick: e.tick, time: prev.time + span(e.tick - prev.tick, prev.bpm), bpm: e.bpm });
  }
  // The last segment starting at or before the tick; on a shared tick the later event wins.
  const segmentAt = (tick: number): number => {
    let lo = 0;
    let hi = segments.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (segments[mid].tick <= tick) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  };
  const toSeconds = (tick: number): number => {
    const s = segments[segmentAt(tick)];
    return s.time + span(tick - s.tick, s.bpm);
  };
  /** Seconds between two ticks; exact within one tempo. */
  const between = (from: number, to: number): number => {
    const a = segmentAt(from);
    if (a === segmentAt(to)) return span(to - from, segments[a].bpm);
    return toSeconds(to) - toSeconds(from);
  };
  const points = segments.slice(1).map((s) => ({ time: s.time, bpm: s.bpm }));
  return { toSeconds, between, points };
}

interface RawNote {
  pitch: number;
  onTick: number;
  offTick: number;
  velocity: number;
  channel: number;
}

// Pairs each note-on, in file order, with the first unused note-off of the same
// channel and key at or after its tick. Done per key with two cursors, so a long
// track with many overlapping notes stays linear.
function pairTrackNotes(events: SmfNoteEvent[]): RawNote[] {
  const ons = new Map<number, number[]>();
  const offs = new Map<number, number[]>();
  for (let i = 0; i < events.length; i++) {
    const e = events[i];
    const slot = e.channel * 128 + e.key;
    const target = e.on ? ons : offs;
    const list = target.get(slot);
    if (list) list.push(i);
    else target.set(slot, [i]);
  }
  const offFor = new Int32Array(events.length).fill(-1);
  for (const [slot, onList] of ons) {
    const offList = offs.get(slot);
    if (!offList) continue;
    let k = 0;
    for (const onIndex of onList) {
      const tick = events[onIndex].tick;
      while (k < offList.length && events[offList[k]].tick < tick) k++;
      if (k >= offList.length) break;
      offFor[onIndex] = offList[k++];
    }
  }
  const notes: RawNote[] = [];
  for (let i = 0; i < events.length; i++) {
    const e = events[i];
    if (!e.on || offFor[i] < 0) continue;
    notes.push({
      pitch: e.key,
      onTick: e.tick,
      offTick: events[offFor[i]].tick,
      velocity: e.velocity,
      channel: e.channel
    });
  }
  return notes;
}

/**
 * Reads a Standard MIDI File into a Piece. Throws on bytes that are not a
 * readable MIDI file; never returns a partly read piece.
 */
export function parseMidiPiece(bytes: MidiBytes): Piece {
  const file = readSmf(bytes);
  const ppq = file.ppq;

  const tempoEvents = file.tracks
    .flatMap((t) => t.tempos)
    .map((t) => ({ tick: t.tick, bpm: 60_000_000 / t.microsPerQuarter }))
    .sort((a, b) => a.tick - b.tick);
  const map = tempoMap(ppq, tempoEvents);

  const notes: PieceNote[] = [];
  for (const track of file.tracks) {
    for (const raw of pairTrackNotes(track.notes)) {
      const onset = map.toSeconds(raw.onTick);
      notes.push({
        pitch: raw.pitch,
        onset,
        duration: Math.max(0, map.between(raw.onTick, raw.offTick)),
        velocity: raw.velocity,
        channel: raw.channel
      });
    }
  }
  notes.sort((a, b) => a.onset - b.onset || a.pitch - b.pitch);

  let duration = 0;
  for (const n of notes) duration = Math.max(duration, n.onset + n.duration);

  const timeSignatures = file.tracks
    .flatMap((t) => t.timeSignatures)
    .sort((a, b) => a.tick - b.tick)
    .map((s) => ({
      time: map.toSeconds(s.tick),
      numerator: s.numerator ?? 4,
      denominator: s.denominator ?? 4
    }));

  const firstNames = file.tracks[0]?.names ?? [];
  const name = firstNames.length > 0 ? firstNames[firstNames.length - 1] : '';

  return {
    name: name !== '' ? name : UNTITLED,
    duration,
    tempoBpm: tempoEvents.length > 0 ? tempoEvents[0].bpm : DEFAULT_BPM,
    notes,
    ppq,
    tempos: map.points,
    timeSignatures
  };
}

// ---------------------------------------------------------------------------
// Writing

const WRITE_PPQ = 480;
/** No tempo event is written, so every reader uses 120 BPM: 960 ticks per second. */
const TICKS_PER_SECOND = 960;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const finite = (v: number) => (Number.isFinite(v) ? v : 0);
const secondsToTicks = (s: number) => Math.max(0, Math.round(finite(s) * TICKS_PER_SECOND));

interface OutNote {
  pitch: number;
  start: number;
  duration: number;
  velocityFraction: number;
}

function buildFile(trackName: string, notes: OutNote[], controls: AmtControl[]): Uint8Array {
  const noteEvents = notes
    .map((n) => {
      const start = secondsToTicks(n.start);
      // A note-on with velocity 0 reads back as a note-off: the softest note is 1.
      const velocity = Math.max(1, Math.floor(n.velocityFraction * 127));
      return { start, end: start + secondsToTicks(n.duration), pitch: n.pitch, velocity };
    })
    .sort((a, b) => a.start - b.start);

  const ordered: SmfOutEvent[] = [
    { tick: 0, kind: 'name', text: trackName },
    { tick: 0, kind: 'program', channel: 0, program: 0 }
  ];
  for (const n of noteEvents) {
    ordered.push({ tick: n.start, kind: 'on', channel: 0, key: n.pitch, velocity: n.velocity });
    ordered.push({ tick: n.end, kind: 'off', channel: 0, key: n.pitch, velocity: 0 });
  }
  const ccs = controls
    .map((c) => ({
      controller: clamp(Math.trunc(finite(c.controller)), 0, 127),
      tick: secondsToTicks(c.timeSeconds),
      value: Math.floor(clamp(finite(c.value), 0, 1) * 127)
    }))
    .sort((a, b) => a.controller - b.controller || a.tick - b.tick);
  for (const c of ccs) {
    ordered.push({ tick: c.tick, kind: 'cc', channel: 0, controller: c.controller, value: c.value });
  }
  // Stable: same-tick events keep name, program, notes, controllers order.
  ordered.sort((a, b) => a.tick - b.tick);

  return writeSmf(WRITE_PPQ, [[{ tick: 0, kind: 'name', text: '' }], ordered]);
}

/** A transcription as a two-track MIDI file; a transcribed note is never silent. */
export function transcriptionToMidi(transcription: AmtTranscription, trackName = 'AMT'): Uint8Array {
  const notes = transcription.notes.map((n) => ({
    pitch: n.pitchMidi,
    start: n.startTimeSeconds,
    duration: n.durationSeconds,
    velocityFraction: clamp(finite(n.amplitude), 0.05, 1)
  }));
  return buildFile(trackName, notes, transcription.controls ?? []);
}

/** A free-play recording as a two-track MIDI file. */
export function recordingToMidi(notes: RecordedNote[], trackName = 'Recording'): Uint8Array {
  return buildFile(
    trackName,
    notes.map((n) => ({
      pitch: n.pitchMidi,
      start: n.startTimeSeconds,
      duration: n.durationSeconds,
      velocityFraction: clamp(finite(n.velocity), 0, 1)
    })),
    []
  );
}
