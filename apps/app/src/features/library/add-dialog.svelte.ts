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

export type AddDialogStep = 'hub' | 'youtube';

export class AddDialogState {
  #step = $state<AddDialogStep>('hub');
  #importing = $state(false);
  #error = $state<ShownError | string | null>(null);
  #transcribing = $state(false);
  #amtStage = $state<string | null>(null);
  #progress = $state<number | null>(null);
  #generation = 0;
  #running: AbortController | null = null;
  readonly #options: AddDialogOptions;
  readonly #importMidi: (bytes: Uint8Array, name: string) => Promise<OpenedSong>;

  constructor(options: AddDialogOptions) {
    this.#options = options;
    this.#importMidi = options.importMidi ?? importLocalMidiFile;
  }

  get step(): AddDialogStep {
    return this.#step;
  }
  get importing(): boolean {
    return this.#importing;
  }
  get error(): ShownError | string | null {
    return this.#error;
  }
  get transcribing(): boolean {
    return this.#transcribing;
  }
  get amtStage(): string | null {
    return this.#amtStage;
  }
  get progress(): number | null {
    return this.#progress;
  }

  setStep = (step: AddDialogStep): void => {
    this.#step = step;
  };

  clearError = (): void => {
    this.#error = null;
  };

  /** The first chosen file: MIDI imported, audio transcribed, anything else refused. */
  choose = (file: File | null | undefined): Promise<void> => {
    if (!file || this.#importing) return Promise.resolve();
    if (isMidiFileName(file.name)) return this.#importMidiFile(file);
    const audio = this.#options.audio();
    if (audio?.isAudioFileName(file.name)) return this.#importAudioFile(file, audio);
    reportError('local:extension');
    this.#error = translate('library.add.open.error.extension');
    return Promise.resolve();
  };

  /** The file chooser is opening: an audio file's engine can get ready meanwhile. */
  picking = (): void => {
    this.#options.audio()?.prepareEngine?.(this.#options.engine());
  };

  cancel = (): void => {
    this.#generation += 1;
    this.#running?.abort();
    this.#running = null;
    this.#idle();
  };

  async #importMidiFile(file: File): Promise<void> {
    this.#importing = true;
    this.#error = null;
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      this.#options.onOpened(await this.#importMidi(bytes, file.name));
    } catch (failure) {
      this.#error = failureText(failure);
    } finally {
      this.#importing = false;
    }
  }

  async #importAudioFile(file: File, audio: LocalAudioImport): Promise<void> {
    const g = ++this.#generation;
    const current = () => this.#generation === g;
    const controller = new AbortController();
    this.#running = controller;
    this.#importing = this.#transcribing = true;
    this.#amtStage = 'prepare';
    this.#progress = null;
    this.#error = null;
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      if (!current()) return;
      const song = await audio.transcribeLocalAudio(bytes, file.name, this.#options.engine(), {
        isCancelled: () => !current(),
        signal: controller.signal,
        onStage: (stage) => {
          if (current()) this.#show(stage, null);
        },
        onEngineProgress: (p) => {
          if (current()) this.#show(this.#amtStage === 'download' ? 'download' : 'engine', p);
        },
        onProgress: (p) => {
          if (current()) this.#show('transcribe', p);
        }
      });
      if (current()) this.#options.onOpened(song);
    } catch (failure) {
      if (!current()) return;
      const code = audio.localErrorCode(failure);
      if (code !== 'local:cancelled') this.#error = audio.localErrorMessage(code) || errorText(failure);
    } finally {
      if (current()) this.#idle();
      if (this.#running === controller) this.#running = null;
    }
  }

  #show(stage: string, progress: number | null): void {
    this.#amtStage = stage;
    this.#progress = progress;
  }

  #idle(): void {
    this.#transcribing = this.#importing = false;
    this.#amtStage = this.#progress = null;
  }
}
