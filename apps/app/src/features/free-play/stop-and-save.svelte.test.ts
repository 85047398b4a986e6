import { afterEach, describe, expect, it, vi } from 'vitest';
import { parseMidiPiece, type RecordedNote } from '$shared/lib/music';
import { createStopAndSave, type StopAndSaveDeps } from './stop-and-save.svelte';

const NOTES: RecordedNote[] = [
  { pitchMidi: 60, startTimeSeconds: 0, durationSeconds: 0.4, velocity: 0.7 },
  { pitchMidi: 64, startTimeSeconds: 0.5, durationSeconds: 0.4, velocity: 0.7 }
];

function harness(take: RecordedNote[] = NOTES) {
  let pending = [...take];
  const stored: { id: string; title: string; bytes: Uint8Array }[] = [];
  let failNext = 0;
  const deps = {
    stopRecording: vi.fn(() => {
      const out = pending;
      pending = [];
      return out;
    }),
    importRecordedMidi: vi.fn(async (bytes: Uint8Array, id: string, title: string) => {
      await Promise.resolve();
      if (failNext > 0) {
        failNext--;
        throw new Error('library:import');
      }
      stored.push({ id, title, bytes });
      // The library hands the song back under its file name, the title made safe for a file.
      return { piece: parseMidiPiece(bytes), fileName: `${title.replace(/:/g, '_')}.mid` };
    }),
    openSong: vi.fn(),
    onToast: vi.fn(),
    exportFile: vi.fn(async (_name: string, _bytes: Uint8Array) => true),
    now: () => new Date(2024, 2, 5, 9, 7)
  } satisfies StopAndSaveDeps;
  const save = createStopAndSave(deps);
  return { save, deps, stored, failNext: (n: number) => (failNext = n) };
}

afterEach(() => vi.restoreAllMocks());

describe('stop and save', () => {
  it('stores the take once, even when stop is pressed twice quickly, and opens it under its title', async () => {
    const { save, deps, stored } = harness();
    await Promise.all([save.stop(), save.stop()]);
    expect(stored).toHaveLength(1);
    expect(stored[0].title).toBe('Recording 2024-03-05 09:07');
    expect(deps.openSong).toHaveBeenCalledTimes(1);
    expect(deps.openSong.mock.calls[0][1]).toBe('Recording 2024-03-05 09:07');
    expect(deps.openSong.mock.calls[0][0].notes.map((n: { pitch: number }) => n.pitch)).toEqual([60, 64]);
    expect(save.saving).toBe(false);
  });

  it('stores nothing for an empty take and says so', async () => {
    const { save, deps } = harness([]);
    await save.stop();
    expect(deps.importRecordedMidi).not.toHaveBeenCalled();
    expect(deps.onToast).toHaveBeenCalledWith('Nothing recorded — no file saved');
  });

  it('keeps a take whose store failed, shows a toast, and stores the same file on retry', async () => {
    const { save, deps, stored, failNext } = harness();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    failNext(1);
    await save.stop();
    expect(deps.openSong).not.toHaveBeenCalled();
    expect(deps.onToast).toHaveBeenCalledWith('Could not save the recording');
    expect(save.failedTake?.notes).toEqual(NOTES);
    const first = deps.importRecordedMidi.mock.calls[0];
    await save.retry();
    expect(save.failedTake).toBeNull();
    expect(stored).toHaveLength(1);
    expect([stored[0].id, stored[0].title, stored[0].bytes]).toEqual([first[1], first[2], first[0]]);
    expect(deps.openSong).toHaveBeenCalledTimes(1);
  });

  it('exports a kept take as a file, and keeps it when the user cancels the export', async () => {
    const { save, deps, failNext } = harness();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    failNext(1);
    await save.stop();
    deps.exportFile.mockResolvedValueOnce(false);
    await save.exportTake();
    expect(save.failedTake).not.toBeNull();
    await save.exportTake();
    expect(deps.exportFile).toHaveBeenLastCalledWith('Recording_2024-03-05_09_07.mid', expect.any(Uint8Array));
    expect(parseMidiPiece(deps.exportFile.mock.calls[1][1]).notes).toHaveLength(2);
    expect(save.failedTake).toBeNull();
  });
});
