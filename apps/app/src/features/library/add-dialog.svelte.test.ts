// The add dialog's file handling: which files import as MIDI, which are transcribed, the
// extension error, and a cancelled transcription whose late result is ignored.
import { describe, expect, it, vi } from 'vitest';
import type { OpenedSong } from '$shared/lib/library';
import type { LocalAudioCallbacks, LocalAudioImport } from './add-deps';
import { AddDialogState } from './add-dialog.svelte';

const song = (fileName: string) => ({ piece: { notes: [] }, fileName, fromCache: false }) as unknown as OpenedSong;
const file = (name: string) => new File([new Uint8Array([1, 2, 3])], name);

function setup() {
  const opened: string[] = [];
  let finish: (s: OpenedSong) => void = () => {};
  let callbacks: LocalAudioCallbacks | null = null;
  const audio: LocalAudioImport = {
    isAudioFileName: (n) => /\.(wav|mp3|m4a|ogg|flac)$/i.test(n),
    transcribeLocalAudio: (_bytes, name, _engine, cb) => {
      callbacks = cb;
      return new Promise((r) => (finish = r));
    },
    localErrorCode: () => 'local:failed',
    localErrorMessage: () => 'Could not convert audio to MIDI',
    prepareEngine: vi.fn()
  };
  const importMidi = vi.fn(async (_bytes: Uint8Array, name: string) => song(name));
  const dialog = new AddDialogState({
    onOpened: (s) => opened.push(s.fileName),
    audio: () => audio,
    engine: () => 'basic-pitch-tfjs',
    importMidi
  });
  return { dialog, opened, importMidi, audio, finish: (s: OpenedSong) => finish(s), cb: () => callbacks! };
}

describe('add dialog files', () => {
  it('starts getting the chosen engine ready when the file chooser opens', () => {
    const { dialog, audio } = setup();
    dialog.picking();
    expect(audio.prepareEngine).toHaveBeenCalledWith('basic-pitch-tfjs');
  });

  it('imports song.MIDI as MIDI, twice in a row; song.txt shows the extension error', async () => {
    const { dialog, opened, importMidi } = setup();
    await dialog.choose(file('song.MIDI'));
    await dialog.choose(file('song.MIDI'));
    expect(importMidi).toHaveBeenCalledTimes(2);
    expect(opened).toEqual(['song.MIDI', 'song.MIDI']);
    await dialog.choose(file('song.txt'));
    expect(dialog.error).toBe('Please choose a MIDI (.mid/.midi) or audio file (wav/mp3/m4a/ogg)');
  });

  it('transcribes song.flac with stage and progress; cancelling clears at once and ignores the late result', async () => {
    const { dialog, opened, finish, cb } = setup();
    const running = dialog.choose(file('song.flac'));
    await vi.waitFor(() => expect(cb()).not.toBeNull());
    expect(dialog).toMatchObject({ importing: true, transcribing: true, amtStage: 'prepare' });
    cb().onEngineProgress(0.5);
    expect([dialog.amtStage, dialog.progress]).toEqual(['engine', 0.5]);
    // A download keeps its own text while its progress comes in.
    cb().onStage('download');
    cb().onEngineProgress(0.6);
    expect([dialog.amtStage, dialog.progress]).toEqual(['download', 0.6]);
    expect(cb().signal.aborted).toBe(false);
    dialog.cancel();
    expect(dialog).toMatchObject({ importing: false, transcribing: false, amtStage: null, progress: null });
    // The engine is told at once, not when its work next looks.
    expect([cb().isCancelled(), cb().signal.aborted]).toEqual([true, true]);
    cb().onProgress(0.9);
    expect(dialog.progress).toBeNull();
    finish(song('late.mid'));
    await running;
    expect(opened).toEqual([]);
    expect(dialog.error).toBeNull();
  });
});
