// A free-play take on its way into the saved library: its title, its id, the MIDI file and the import.
import { translateStatic } from '$shared/lib/i18n';
import { recordingToMidi, type Piece, type RecordedNote } from '$shared/lib/music';

/** The library's import of a recorded take (the "recorded" source); rejects when the store failed. */
export type ImportRecordedMidi = (
  midiBytes: Uint8Array,
  id: string,
  title: string
) => Promise<{ piece: Piece; fileName: string }>;

const two = (n: number) => String(n).padStart(2, '0');

export function recordingTitle(now: Date): string {
  const date = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
  const time = `${two(now.getHours())}:${two(now.getMinutes())}`;
  return `${translateStatic('free.record.titlePrefix')} ${date} ${time}`;
}

type RandomUuid = { randomUUID?: () => string } | undefined;

export function newRecordingId(
  crypto: RandomUuid | null = globalThis.crypto as RandomUuid,
  nowMs: () => number = Date.now
): string {
  if (crypto && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `rec-${nowMs()}`;
}

export interface RecordingTake {
  notes: RecordedNote[];
  title: string;
  id: string;
  bytes: Uint8Array;
}

/** Fixes a take's title, id and file once, so a second attempt stores the same file under the same id. */
export function prepareTake(notes: RecordedNote[], now: Date = new Date()): RecordingTake {
  const title = recordingTitle(now);
  return { notes, title, id: newRecordingId(), bytes: recordingToMidi(notes, title) };
}

export async function saveRecording(
  notes: RecordedNote[],
  importRecordedMidi: ImportRecordedMidi,
  take: RecordingTake | null = null
): Promise<{ piece: Piece; fileName: string } | null> {
  if (notes.length === 0) return null;
  const t = take ?? prepareTake(notes);
  const { piece, fileName } = await importRecordedMidi(t.bytes, t.id, t.title);
  return { piece, fileName };
}

/** A file name for a take exported by hand: the title with only safe characters. */
export function takeFileName(title: string): string {
  return `${title.replace(/[^A-Za-z0-9._-]+/g, '_')}.mid`;
}
