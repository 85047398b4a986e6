import type { Piece, PieceNote, TempoPoint, TimeSignaturePoint } from './piece';

export interface TimeSpan {
  start: number;
  end: number;
}

export interface Phrase {
  id: string;
  start: number;
  end: number;
  stageId: string;
  index: number;
}

export interface Stage {
  id: string;
  start: number;
  end: number;
  phraseIds: string[];
  index: number;
}

export type SegmentationMethod = 'gap' | 'meter' | 'hybrid';

export interface Segmentation {
  phrases: Phrase[];
  stages: Stage[];
  method: SegmentationMethod;
}

export const MIN_PHRASE_SECONDS = 3;
export const MAX_PHRASE_SECONDS = 12;
export const MAX_PHRASES_PER_STAGE = 4;
export const MAX_STAGE_SECONDS = 35;
export const METER_DEVIATION_MAX = 0.35;
export const GAP_CELL_SECONDS = 0.075;
export const MIN_SILENCE_SECONDS = 0.35;
export const BAR_GROUP_TARGET_SECONDS = 7;
const MAX_BARS = 100_000;

// ---------------------------------------------------------------------------
// Musical time

export function noteSpan(notes: PieceNote[]): TimeSpan | null {
  if (notes.length === 0) return null;
  let start = Number.POSITIVE_INFINITY;
  let end = Number.NEGATIVE_INFINITY;
  for (const n of notes) {
    if (n.onset < start) start = n.onset;
    if (n.onset + n.duration > end) end = n.onset + n.duration;
  }
  return end > start ? { start, end } : null;
}

export function uniqueOnsets(notes: PieceNote[]): number[] {
  const sorted = notes.map((n) => n.onset).sort((a, b) => a - b);
  const out: number[] = [];
  for (const t of sorted) if (out.length === 0 || out[out.length - 1] !== t) out.push(t);
  return out;
}

export function median(values: number[]): number | null {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

export function tempoBpmAt(t: number, tempos: TempoPoint[], fallback: number): number {
  if (tempos.length === 0) return fallback;
  let bpm = tempos[0].bpm;
  for (const p of tempos) {
    if (p.time > t) break;
    bpm = p.bpm;
  }
  return bpm > 0 ? bpm : fallback;
}

export function secondsPerBeatAt(piece: Piece, t: number): number {
  return 60 / tempoBpmAt(t, piece.tempos, piece.tempoBpm);
}

export function timeSignatureAt(t: number, signatures: TimeSignaturePoint[]): TimeSignaturePoint | null {
  if (signatures.length === 0) return null;
  let found = signatures[0];
  for (const s of signatures) {
    if (s.time > t) break;
    found = s;
  }
  return found;
}

export function quartersPerBar(signature: TimeSignaturePoint): number {
  const denominator = signature.denominator > 0 ? signature.denominator : 4;
  return (signature.numerator * 4) / denominator;
}

export function barSecondsAt(piece: Piece, t: number): number | null {
  const signature = timeSignatureAt(t, piece.timeSignatures);
  if (!signature) return null;
  return quartersPerBar(signature) * secondsPerBeatAt(piece, t);
}

/** Whether the rhythm in the span moves mostly on the beat. */
export function isMetricSpan(piece: Piece, span: TimeSpan): boolean {
  if (piece.timeSignatures.length === 0) return false;
  const onsets = uniqueOnsets(piece.notes).filter((t) => t >= span.start && t <= span.end);
  if (onsets.length < 2) return false;
  const intervals: number[] = [];
  for (let i = 1; i < onsets.length; i++) {
    const d = onsets[i] - onsets[i - 1];
    if (d > 1e-6) intervals.push(d);
  }
  if (intervals.length === 0) return false;
  const beat = secondsPerBeatAt(piece, span.start);
  if (!(beat > 0)) return false;
  const deviation = median(intervals.map((d) => Math.abs(d - beat) / beat));
  return deviation !== null && deviation < METER_DEVIATION_MAX;
}

/** Bar lines inside the span, following tempo and metre changes. */
export function barStarts(piece: Piece, span: TimeSpan): number[] {
  if (piece.timeSignatures.length === 0) return [];
  const signature = timeSignatureAt(span.start, piece.timeSignatures);
  if (!signature) return [];
  const usable = (bar: number | null): bar is number => bar !== null && Number.isFinite(bar) && bar > 0;

  let position = span.start;
  let steps = 0;
  const origin = Math.max(signature.time, 0);
  if (origin < span.start) {
    position = origin;
    while (position < span.start - 1e-9) {
      if (steps++ >= MAX_BARS) return [];
      const bar = barSecondsAt(piece, position);
      if (!usable(bar)) return [];
      position += bar;
    }
  }

  const starts: number[] = [];
  steps = 0;
  while (position < span.end - 1e-9 && steps < MAX_BARS) {
    steps++;
    if (position >= span.start - 1e-9) starts.push(position);
    const bar = barSecondsAt(piece, position);
    if (!usable(bar)) break;
    position += bar;
  }
  return starts;
}

/** Two or four bars, whichever is nearer the target phrase length. */
export function barsPerPhrase(barSeconds: number): number {
  return Math.abs(4 * barSeconds - BAR_GROUP_TARGET_SECONDS) <= Math.abs(2 * barSeconds - BAR_GROUP_TARGET_SECONDS)
    ? 4
    : 2;
}

const clampTo = (t: number, span: TimeSpan) => Math.min(span.end, Math.max(span.start, t));

/** Moves t onto the nearest onset when it is within the tolerance; never leaves the span. */
export function snapToOnset(t: number, onsets: number[], tolerance: number, span: TimeSpan): number {
  if (onsets.length === 0) return clampTo(t, span);
  // Binary search for the first onset >= t; the nearest is it or the one before.
  let lo = 0;
  let hi = onsets.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (onsets[mid] < t) lo = mid + 1;
    else hi = mid;
  }
  let nearest = onsets[Math.min(lo, onsets.length - 1)];
  if (lo > 0 && Math.abs(onsets[lo - 1] - t) <= Math.abs(nearest - t)) nearest = onsets[lo - 1];
  return clampTo(Math.abs(nearest - t) <= tolerance ? nearest : t, span);
}

/** Grid times where sound resumes after a long enough silence. */
export function gapBoundaries(notes: PieceNote[], span: TimeSpan, medianInterval: number | null): number[] {
  const shortest = Math.max(MIN_SILENCE_SECONDS, 0.75 * (medianInterval ?? 0.5));
  const cells = Math.max(1, Math.ceil((span.end - span.start) / GAP_CELL_SECONDS));
  // Difference array: each note marks a run of cells in constant time.
  const marks = new Int32Array(cells + 1);
  for (const n of notes) {
    const from = Math.max(0, Math.floor((n.onset - span.start) / GAP_CELL_SECONDS));
    const to = Math.min(cells - 1, Math.floor((n.onset + n.duration - span.start) / GAP_CELL_SECONDS));
    if (from > to || from >= cells) continue;
    marks[from] += 1;
    marks[to + 1] -= 1;
  }
  const out: number[] = [];
  let depth = 0;
  let emptyRun = 0;
  for (let i = 0; i < cells; i++) {
    depth += marks[i];
    if (depth === 0) {
      emptyRun++;
      continue;
    }
    if (emptyRun > 0 && emptyRun * GAP_CELL_SECONDS >= shortest) {
      out.push(span.start + i * GAP_CELL_SECONDS);
    }
    emptyRun = 0;
  }
  return out;
}

export function sortedUniqueTimes(times: number[]): number[] {
  const sorted = [...times].sort((a, b) => a - b);
  const out: number[] = [];
  for (const t of sorted) if (out.length === 0 || t - out[out.length - 1] > 1e-4) out.push(t);
  return out;
}

export function spanIntervals(span: TimeSpan, boundaries: number[]): TimeSpan[] {
  const cuts = sortedUniqueTimes(boundaries.filter((b) => b > span.start + 1e-4 && b < span.end - 1e-4));
  const edges = [span.start, ...cuts, span.end];
  const out: TimeSpan[] = [];
  for (let i = 1; i < edges.length; i++) {
    if (edges[i] - edges[i - 1] > 1e-4) out.push({ start: edges[i - 1], end: edges[i] });
  }
  return out;
}

// ---------------------------------------------------------------------------
// Silences around a time

interface TimeIndex {
  onsets: Float64Array;
  ends: Float64Array;
}

// Sorted onsets and ends per notes list, so each silence query is a binary search.
const timeIndexes = new WeakMap<PieceNote[], TimeIndex>();

function timeIndex(notes: PieceNote[]): TimeIndex {
  let index = timeIndexes.get(notes);
  if (!index) {
    const onsets = Float64Array.from(notes, (n) => n.onset).sort();
    const ends = Float64Array.from(notes, (n) => n.onset + n.duration).sort();
    index = { onsets, ends };
    timeIndexes.set(notes, index);
  }
  return index;
}

/** First index with value >= t (or > t when strict). */
function lowerBound(values: Float64Array, t: number, strict = false): number {
  let lo = 0;
  let hi = values.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (strict ? values[mid] <= t : values[mid] < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// A note that ends at or before t also starts at or before it, so the latest
// such end is simply the largest end <= t.
function latestEndAtOrBefore(notes: PieceNote[], t: number): number | null {
  const { ends } = timeIndex(notes);
  const i = lowerBound(ends, t, true);
  return i > 0 ? ends[i - 1] : null;
}

function earliestOnsetAtOrAfter(notes: PieceNote[], t: number): number | null {
  const { onsets } = timeIndex(notes);
  const i = lowerBound(onsets, t);
  return i < onsets.length ? onsets[i] : null;
}

/** The silence just before t: from the latest note end to the next onset. */
export function silenceAround(notes: PieceNote[], t: number): number {
  const nextOnset = earliestOnsetAtOrAfter(notes, t);
  if (nextOnset === null) return 0;
  return Math.max(0, nextOnset - (latestEndAtOrBefore(notes, t) ?? 0));
}

/** The silence around t, bounded by the span; notes sounding across t are ignored. */
export function silenceWithinSpan(notes: PieceNote[], t: number, span: TimeSpan): number {
  const lastEnd = Math.max(latestEndAtOrBefore(notes, t) ?? span.start, span.start);
  const nextOnset = Math.min(earliestOnsetAtOrAfter(notes, t) ?? span.end, span.end);
  return Math.max(0, nextOnset - lastEnd);
}

export function lastAtOrBefore(sorted: number[], t: number): number {
  let found: number | null = null;
  for (const v of sorted) {
    if (v > t) break;
    found = v;
  }
  return found ?? sorted[0];
}

export function firstAtOrAfter(sorted: number[], t: number): number {
  for (const v of sorted) if (v >= t) return v;
  return sorted[sorted.length - 1];
}

// ---------------------------------------------------------------------------
// Phrase lengths

export interface FitContext {
  onsets: number[];
  tolerance: number;
  minimum: number;
  maximum: number;
  span: TimeSpan;
  notes: PieceNote[];
}

/** The candidate nearest the middle, drawn towards onsets after a silence. */
export function pickSplitOnset(candidates: number[], middle: number, notes: PieceNote[]): number {
  let best = candidates[0];
  let bestScore = Number.POSITIVE_INFINITY;
  for (const x of candidates) {
    const score = Math.abs(x - middle) - 0.5 * silenceAround(notes, x);
    if (score < bestScore) {
      bestScore = score;
      best = x;
    }
  }
  return best;
}

// silenceAround for every onset of the context, in one sweep; splitting a long
// span asks for it many times over the same onsets.
const onsetSilenceCache = new WeakMap<FitContext, Float64Array>();

function onsetSilences(ctx: FitContext): Float64Array {
  let silences = onsetSilenceCache.get(ctx);
  if (silences) return silences;
  const { onsets: noteOnsets, ends } = timeIndex(ctx.notes);
  silences = new Float64Array(ctx.onsets.length);
  let e = 0;
  let o = 0;
  for (let k = 0; k < ctx.onsets.length; k++) {
    const t = ctx.onsets[k];
    while (e < ends.length && ends[e] <= t) e++;
    while (o < noteOnsets.length && noteOnsets[o] < t) o++;
    if (o >= noteOnsets.length) continue;
    silences[k] = Math.max(0, noteOnsets[o] - (e > 0 ? ends[e - 1] : 0));
  }
  onsetSilenceCache.set(ctx, silences);
  return silences;
}

/** Index of the first onset greater than t (or >= t when not strict). */
function onsetBound(onsets: number[], t: number, strict: boolean): number {
  let lo = 0;
  let hi = onsets.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (strict ? onsets[mid] <= t : onsets[mid] < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export function splitPhrase(interval: TimeSpan, ctx: FitContext): TimeSpan[] {
  const out: TimeSpan[] = [];
  const stack: TimeSpan[] = [interval];
  const silences = onsetSilences(ctx);
  // Depth-first, left half first, without recursion so a huge span cannot overflow the stack.
  while (stack.length > 0) {
    const current = stack.pop()!;
    const { start, end } = current;
    const length = end - start;
    if (length <= ctx.maximum + 1e-6) {
      out.push(current);
      continue;
    }
    const middle = start + length / 2;
    // Candidates: the onsets strictly between start + max/4 and end - max/4.
    const first = onsetBound(ctx.onsets, start + ctx.maximum / 4, true);
    const last = onsetBound(ctx.onsets, end - ctx.maximum / 4, false);
    let cut: number;
    if (first < last) {
      // Same choice as pickSplitOnset, with the silences computed once.
      let best = first;
      let bestScore = Number.POSITIVE_INFINITY;
      for (let k = first; k < last; k++) {
        const score = Math.abs(ctx.onsets[k] - middle) - 0.5 * silences[k];
        if (score < bestScore) {
          bestScore = score;
          best = k;
        }
      }
      cut = snapToOnset(ctx.onsets[best], ctx.onsets, ctx.tolerance, ctx.span);
    } else {
      cut = snapToOnset(middle, ctx.onsets, ctx.tolerance, ctx.span);
    }
    const near = (c: number) => Math.abs(c - start) <= 0.001 || Math.abs(c - end) <= 0.001;
    if (near(cut)) {
      cut = snapToOnset(middle, ctx.onsets, Number.POSITIVE_INFINITY, ctx.span);
      if (near(cut)) {
        out.push(current);
        continue;
      }
    }
    if (cut <= start || cut >= end) {
      // A cut outside the interval would not shrink it; keep it whole.
      out.push(current);
      continue;
    }
    stack.push({ start: cut, end }, { start, end: cut });
  }
  return out;
}

export function splitLongPhrases(intervals: TimeSpan[], ctx: FitContext): TimeSpan[] {
  return intervals.flatMap((interval) => splitPhrase(interval, ctx));
}

export function mergeShortPhrases(phrases: TimeSpan[], minimum: number): TimeSpan[] {
  if (phrases.length === 0) return [];
  const out: TimeSpan[] = [];
  let current = { ...phrases[0] };
  for (let i = 1; i < phrases.length; i++) {
    const next = phrases[i];
    if (current.end - current.start < minimum || next.end - next.start < minimum) {
      current.end = next.end;
    } else {
      out.push(current);
      current = { ...next };
    }
  }
  out.push(current);
  return out;
}

export function fitPhraseLengths(
  intervals: TimeSpan[],
  onsets: number[],
  tolerance: number,
  minimum: number,
  maximum: number,
  span: TimeSpan,
  notes: PieceNote[]
): TimeSpan[] {
  const ctx: FitContext = { onsets, tolerance, minimum, maximum, span, notes };
  const phrases = mergeShortPhrases(splitLongPhrases(intervals, ctx), minimum);
  if (phrases.length >= 2) {
    const last = phrases[phrases.length - 1];
    if (last.end - last.start < minimum) {
      phrases.pop();
      phrases[phrases.length - 1].end = last.end;
    }
  }
  return phrases;
}

export function groupStages(phrases: TimeSpan[], method: SegmentationMethod): Segmentation {
  if (phrases.length === 0) return { phrases: [], stages: [], method };
  const groups: number[][] = [[0]];
  let stageStart = phrases[0].start;
  for (let j = 1; j < phrases.length; j++) {
    const open = groups[groups.length - 1];
    if (open.length >= MAX_PHRASES_PER_STAGE || phrases[j].end - stageStart > MAX_STAGE_SECONDS) {
      groups.push([j]);
      stageStart = phrases[j].start;
    } else {
      open.push(j);
    }
  }
  const outPhrases: Phrase[] = [];
  const stages: Stage[] = groups.map((members, i) => {
    const id = `stage-${i}`;
    for (const j of members) {
      outPhrases[j] = { id: `phrase-${j}`, start: phrases[j].start, end: phrases[j].end, stageId: id, index: j };
    }
    return {
      id,
      start: phrases[members[0]].start,
      end: phrases[members[members.length - 1]].end,
      phraseIds: members.map((j) => `phrase-${j}`),
      index: i
    };
  });
  return { phrases: outPhrases, stages, method };
}

// ---------------------------------------------------------------------------

/** Phrases and stages of a piece; a pure function of the piece. */
export function segmentPiece(piece: Piece): Segmentation {
  // Work on notes sorted by onset whatever the caller handed in.
  const notes = isSortedByOnset(piece.notes) ? piece.notes : [...piece.notes].sort((a, b) => a.onset - b.onset);
  const span = noteSpan(notes);
  if (!span) return { phrases: [], stages: [], method: 'gap' };

  const onsets = uniqueOnsets(notes);
  const intervals: number[] = [];
  for (let i = 1; i < onsets.length; i++) {
    const d = onsets[i] - onsets[i - 1];
    if (d > 1e-6) intervals.push(d);
  }
  const medianInterval = median(intervals);

  const sorted = notes === piece.notes ? piece : { ...piece, notes };
  const metric = isMetricSpan(sorted, span);
  const bar = barSecondsAt(sorted, span.start);
  const tolerance = secondsPerBeatAt(sorted, span.start) / 2;
  const hasBar = bar !== null && Number.isFinite(bar) && bar > 0;

  let boundaries: number[];
  let method: SegmentationMethod;
  if (metric && hasBar) {
    const starts = barStarts(sorted, span);
    const k = barsPerPhrase(bar);
    const barCuts: number[] = [];
    for (let i = k; i < starts.length; i += k) {
      barCuts.push(snapToOnset(starts[i], onsets, tolerance, span));
    }
    const side = 1.5 * bar;
    const after = [...barCuts, span.end];
    const before = [span.start, ...barCuts];
    const kept = gapBoundaries(notes, span, medianInterval).filter(
      (c) =>
        firstAtOrAfter(after, c) - lastAtOrBefore(before, c) >= 2 * side && silenceWithinSpan(notes, c, span) >= side
    );
    boundaries = sortedUniqueTimes([...barCuts, ...kept]);
    method = kept.length > 0 ? 'hybrid' : 'meter';
  } else {
    boundaries = gapBoundaries(notes, span, medianInterval).map((c) => snapToOnset(c, onsets, tolerance, span));
    method = 'gap';
  }

  const minimum = metric && hasBar ? Math.max(MIN_PHRASE_SECONDS, bar) : MIN_PHRASE_SECONDS;
  const maximum = metric && hasBar ? Math.min(MAX_PHRASE_SECONDS, 8 * bar) : MAX_PHRASE_SECONDS;

  const phrases =
    span.end - span.start <= minimum
      ? [{ start: span.start, end: span.end }]
      : fitPhraseLengths(spanIntervals(span, boundaries), onsets, tolerance, minimum, maximum, span, notes);
  return groupStages(phrases, method);
}

function isSortedByOnset(notes: PieceNote[]): boolean {
  for (let i = 1; i < notes.length; i++) if (notes[i].onset < notes[i - 1].onset) return false;
  return true;
}
