// State of the add dialog: a device file imported as MIDI or transcribed from audio. Only the
// newest audio import counts (a generation counter); cancelling frees the dialog at once.
import { errorText, reportError, type ShownError } from '$shared/lib/errors';
import { translate } from '$shared/lib/i18n';
import { importLocalMidiFile, type OpenedSong } from '$shared/lib/library';
import { isMidiFileName } from '$shared/lib/amt';
import type { LocalAudioImport } from './add-deps';
import { failureText } from './library-page.svelte';

export interface AddDialogOptions {
  onOpened: (song: OpenedSong) => void;
  audio: () => LocalAudioImport | undefined;
  engine: () => string;
  importMidi?: (bytes: Uint8Array, name: string) => Promise<OpenedSong>;
}

export function createAddDialog(options: AddDialogOptions) {
  const importMidi = options.importMidi ?? importLocalMidiFile;
  const s = $state({
    step: 'hub' as 'hub' | 'youtube',
    importing: false,
    error: null as ShownError | string | null,
    transcribing: false,
    amtStage: null as string | null,
    progress: null as number | null
  });
  let generation = 0;
  let running: AbortController | null = null;

  async function importMidiFile(file: File): Promise<void> {
    s.importing = true;
    s.error = null;
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      options.onOpened(await importMidi(bytes, file.name));
    } catch (failure) {
      s.error = failureText(failure);
    } finally {
      s.importing = false;
    }
  }

  async function importAudioFile(file: File, audio: LocalAudioImport): Promise<void> {
    const g = ++generation;
    const current = () => generation === g;
    const controller = new AbortController();
    running = controller;
    s.importing = s.transcribing = true;
    s.amtStage = 'prepare';
    s.progress = null;
    s.error = null;
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      if (!current()) return;
      const song = await audio.transcribeLocalAudio(bytes, file.name, options.engine(), {
        isCancelled: () => !current(),
        signal: controller.signal,
        onStage: (stage) => {
          if (current()) [s.amtStage, s.progress] = [stage, null];
        },
        onEngineProgress: (p) => {
          if (current()) [s.amtStage, s.progress] = [s.amtStage === 'download' ? 'download' : 'engine', p];
        },
        onProgress: (p) => {
          if (current()) [s.amtStage, s.progress] = ['transcribe', p];
        }
      });
      if (current()) options.onOpened(song);
    } catch (failure) {
      if (!current()) return;
      const code = audio.localErrorCode(failure);
      if (code !== 'local:cancelled') s.error = audio.localErrorMessage(code) || errorText(failure);
    } finally {
      if (current()) {
        s.transcribing = s.importing = false;
        s.amtStage = s.progress = null;
      }
      if (running === controller) running = null;
    }
  }

  /** The first chosen file: MIDI imported, audio transcribed, anything else refused. */
  function choose(file: File | null | undefined): Promise<void> {
    if (!file || s.importing) return Promise.resolve();
    if (isMidiFileName(file.name)) return importMidiFile(file);
    const audio = options.audio();
    if (audio?.isAudioFileName(file.name)) return importAudioFile(file, audio);
    reportError('local:extension');
    s.error = translate('library.add.open.error.extension');
    return Promise.resolve();
  }

  /** The file chooser is opening: an audio file's engine can get ready meanwhile. */
  function picking(): void {
    options.audio()?.prepareEngine?.(options.engine());
  }

  function cancel(): void {
    generation += 1;
    running?.abort();
    running = null;
    s.transcribing = s.importing = false;
    s.amtStage = s.progress = null;
  }

  return { state: s, choose, picking, cancel };
}
