// The free-play stop button: stop the take, store it in the library, open it for practice.
// A take whose store failed is kept (not thrown away) until it is stored, exported or dismissed.
import type { Piece, RecordedNote } from '$shared/lib/music';
import { translateStatic } from '$shared/lib/i18n';
import { prepareTake, saveRecording, takeFileName, type ImportRecordedMidi, type RecordingTake } from './recording';

export interface StopAndSaveDeps {
  stopRecording: () => RecordedNote[];
  importRecordedMidi: ImportRecordedMidi;
  openSong: (piece: Piece, fileName: string) => void;
  onToast: (text: string) => void;
  /** Writes the take's MIDI file where the user picks; resolves false when the user cancelled. */
  exportFile: (fileName: string, bytes: Uint8Array) => Promise<boolean>;
  now?: () => Date;
}

export function createStopAndSave(deps: StopAndSaveDeps) {
  const s = $state({ saving: false, failed: null as RecordingTake | null });

  async function store(take: RecordingTake): Promise<void> {
    s.saving = true;
    try {
      const song = await saveRecording(take.notes, deps.importRecordedMidi, take);
      s.failed = null;
      // Labelled with its title ("Recording 2024-03-05 09:07"), not the file name made from it.
      if (song) deps.openSong(song.piece, take.title);
    } catch (err) {
      console.error('[free-record] persist failed', err);
      s.failed = take;
      deps.onToast(translateStatic('free.record.toast.saveFailed'));
    } finally {
      s.saving = false;
    }
  }

  return {
    get saving() {
      return s.saving;
    },
    /** The take kept after a failed store, or null. */
    get failedTake() {
      return s.failed;
    },
    async stop(): Promise<void> {
      if (s.saving) return;
      const notes = deps.stopRecording();
      if (notes.length === 0) {
        deps.onToast(translateStatic('free.record.toast.empty'));
        return;
      }
      await store(prepareTake(notes, deps.now?.()));
    },
    async retry(): Promise<void> {
      if (s.saving || !s.failed) return;
      await store(s.failed);
    },
    async exportTake(): Promise<void> {
      const take = s.failed;
      if (s.saving || !take) return;
      try {
        if (await deps.exportFile(takeFileName(take.title), take.bytes)) s.failed = null;
      } catch (err) {
        console.error('[free-record] export failed', err);
        deps.onToast(translateStatic('free.record.toast.exportFailed'));
      }
    },
    dismiss(): void {
      s.failed = null;
    }
  };
}

export type StopAndSave = ReturnType<typeof createStopAndSave>;
