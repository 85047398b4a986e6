import * as tonejs from '@tonejs/midi';
import { parseMidi, writeMidi, type MidiControllerEvent, type MidiEvent } from 'midi-file';
import { MidiFormatError, metaBytesText, metaText, readMidiFile, type MidiBytes, type TimedMidiEvent } from './smf';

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

// In node the package's entry is a UMD bundle whose classes arrive as the
// default export; bundlers give them as named exports.
const { Header, Midi } = (tonejs as unknown as { default?: typeof tonejs }).default ?? tonejs;

export const DEFAULT_BPM = 120;
/**
 * No practice piece lasts a day; a longer one comes from a corrupt or crafted
 * file, and cutting it into phrases would take minutes or run out of memory.
 */
export const MAX_PIECE_SECONDS = 24 * 60 * 60;
const UNTITLED = 'Untitled';

/** General MIDI percussion: its notes are drum sounds, not keys to play. */
export const PERCUSSION_CHANNEL = 9;

/** A file whose only notes are percussion: there is nothing to practise in it. */
export class PercussionOnlyError extends MidiFormatError {
  constructor() {
    super('the file holds only percussion');
    this.name = 'PercussionOnlyError';
  }
}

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
// channel and key at or after its tick. The library pairs by key per channel and
// program, so a program change would cut a held note, and it searches the
// note-offs from the start for every note-on, which is quadratic on a long
// track; this is done per key with two cursors instead.
function pairTrackNotes(events: TimedMidiEvent[]): RawNote[] {
  const ons = new Map<number, number[]>();
  const offs = new Map<number, number[]>();
  for (let i = 0; i < events.length; i++) {
    const e = events[i];
    // The library reads a note-on with velocity 0 as a note-off.
    if (e.type !== 'noteOn' && e.type !== 'noteOff') continue;
    const slot = e.channel * 128 + e.noteNumber;
    const target = e.type === 'noteOn' ? ons : offs;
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
      const tick = events[onIndex].absoluteTime;
      while (k < offList.length && events[offList[k]].absoluteTime < tick) k++;
      if (k >= offList.length) break;
      offFor[onIndex] = offList[k++];
    }
  }
  const notes: RawNote[] = [];
  for (let i = 0; i < events.length; i++) {
    const e = events[i];
    if (e.type !== 'noteOn' || offFor[i] < 0) continue;
    notes.push({
      pitch: e.noteNumber,
      onTick: e.absoluteTime,
      offTick: events[offFor[i]].absoluteTime,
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
  const file = readMidiFile(bytes);
  // The library's header gathers tempos and time signatures of every track in
  // tick order and the first track's name. Its seconds are not used: it times
  // the first tempo event at that event's own tempo instead of 120 BPM.
  const header = new Header({
    header: file.header,
    tracks: file.tracks.length > 0 ? file.tracks : [[]]
  });
  const ppq = file.ppq;

  const tempoEvents = header.tempos.map((t) => ({ tick: t.ticks, bpm: t.bpm }));
  const map = tempoMap(ppq, tempoEvents);

  const notes: PieceNote[] = [];
  let percussion = 0;
  for (const track of file.tracks) {
    for (const raw of pairTrackNotes(track)) {
      // Drums are left out of the piece: they are neither drawn, judged nor played.
      if (raw.channel === PERCUSSION_CHANNEL) {
        percussion += 1;
        continue;
      }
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
  if (notes.length === 0 && percussion > 0) throw new PercussionOnlyError();
  notes.sort((a, b) => a.onset - b.onset || a.pitch - b.pitch);

  let duration = 0;
  for (const n of notes) duration = Math.max(duration, n.onset + n.duration);
  if (duration > MAX_PIECE_SECONDS) {
    throw new MidiFormatError(`piece lasts ${Math.round(duration)} s, longer than a day`);
  }

  const timeSignatures = header.timeSignatures.map((s) => ({
    time: map.toSeconds(s.ticks),
    numerator: s.timeSignature[0] ?? 4,
    denominator: s.timeSignature[1] ?? 4
  }));

  const name = metaText(header.name);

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

/**
 * The library writes 480 ticks per quarter and, in a fresh file, no tempo
 * event, so every reader uses 120 BPM: 960 ticks per second.
 */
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

const data7 = (v: number) => clamp(Math.floor(finite(v)), 0, 127);

// The library writes controllers 0 to 126 only.
const LAST_WRITTEN_CONTROLLER = 126;

function buildFile(trackName: string, notes: OutNote[], controls: AmtControl[]): Uint8Array {
  // A fresh file: the library's first track holds only an empty name (no tempo,
  // metre or key), the second our name and a program change 0 on channel 0.
  const midi = new Midi();
  const track = midi.addTrack();
  // The library writes one byte per character: give it the UTF-8 bytes.
  track.name = metaBytesText(trackName);

  const noteEvents = notes
    .map((n) => ({
      midi: data7(n.pitch),
      ticks: secondsToTicks(n.start),
      durationTicks: secondsToTicks(n.duration),
      // A note-on with velocity 0 reads back as a note-off: the softest note is 1.
      velocity: Math.max(1, Math.floor(n.velocityFraction * 127))
    }))
    .sort((a, b) => a.ticks - b.ticks);
  // The library writes floor(velocity x 127); n / 127 gives back n for every n.
  for (const n of noteEvents) track.addNote({ ...n, velocity: n.velocity / 127 });

  const ccs = controls
    .map((c) => ({
      number: clamp(Math.trunc(finite(c.controller)), 0, 127),
      ticks: secondsToTicks(c.timeSeconds),
      value: clamp(finite(c.value), 0, 1)
    }))
    .sort((a, b) => a.number - b.number || a.ticks - b.ticks);
  const unwritten: MidiControllerEvent[] = [];
  for (const c of ccs) {
    if (c.number <= LAST_WRITTEN_CONTROLLER) {
      track.addCC(c);
    } else {
      unwritten.push({
        deltaTime: c.ticks,
        type: 'controller',
        channel: 0,
        controllerType: c.number,
        value: Math.floor(c.value * 127)
      });
    }
  }

  // Same-tick events come out as name, program, notes (each on before its off),
  // controllers by number: the library sorts them stably by tick.
  const bytes = midi.toArray();
  return unwritten.length > 0 ? withControllers(bytes, unwritten) : bytes;
}

/**
 * Adds controller events (deltaTime holding their absolute tick, in order) to
 * the second track of a file the library wrote. They sort after every other
 * event of their tick, as the highest controller numbers would.
 */
function withControllers(bytes: Uint8Array, extra: MidiControllerEvent[]): Uint8Array {
  const data = parseMidi(bytes);
  const events = data.tracks[1];
  const endOfTrack = events.pop()!;
  const merged: MidiEvent[] = [];
  let tick = 0;
  let k = 0;
  for (const e of events) {
    const at = tick + e.deltaTime;
    while (k < extra.length && extra[k].deltaTime < at) {
      merged.push({ ...extra[k], deltaTime: extra[k].deltaTime - tick });
      tick = extra[k++].deltaTime;
    }
    merged.push({ ...e, deltaTime: at - tick });
    tick = at;
  }
  for (; k < extra.length; k++) {
    merged.push({ ...extra[k], deltaTime: extra[k].deltaTime - tick });
    tick = extra[k].deltaTime;
  }
  merged.push(endOfTrack);
  data.tracks[1] = merged;
  return Uint8Array.from(writeMidi(data, { running: false }));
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
