import { describe, expect, it } from 'vitest';
import { parseMidiPiece } from '$shared/lib/music';
import { freePlayMeter, heldPitches, pressScreenKey, releaseScreenKey } from './free-play';
import { newRecordingId, recordingTitle, saveRecording } from './recording';

describe('free-play meter', () => {
  it.each([
    ['nothing held', [], [], 50, 'neutral', []],
    ['C4 on the instrument and E4 on the screen', [60], [64], 93, 'sweet', [67, 69, 68]],
    ['the same key on both counts once', [60], [60, 64], 93, 'sweet', [67, 69, 68]]
  ])('%s', (_name, live, screen, score, level, hints) => {
    const held = heldPitches(live, screen);
    expect(new Set(held).size).toBe(held.length);
    expect(freePlayMeter(held)).toEqual({ score, level, hints });
  });

  it('a screen key is held once and released whole', () => {
    let held = pressScreenKey([], 64);
    held = pressScreenKey(held, 64);
    held = pressScreenKey(held, 67);
    expect(held).toEqual([64, 67]);
    expect(releaseScreenKey(held, 64)).toEqual([67]);
  });
});

describe('recording titles and ids', () => {
  it('titles a take with the local date and 24-hour time, zero-padded', () => {
    expect(recordingTitle(new Date(2024, 2, 5, 9, 7))).toBe('Recording 2024-03-05 09:07');
    expect(recordingTitle(new Date(2024, 11, 31, 23, 59))).toBe('Recording 2024-12-31 23:59');
  });

  it('takes a random UUID when the platform has one, else "rec-" and the time', () => {
    expect(newRecordingId({ randomUUID: () => 'f0e1d2c3-0000-4000-8000-000000000000' })).toBe(
      'f0e1d2c3-0000-4000-8000-000000000000'
    );
    expect(newRecordingId(null, () => 1712345678901)).toBe('rec-1712345678901');
    expect(newRecordingId({}, () => 42)).toMatch(/^rec-\d+$/);
  });

  it('stores nothing for an empty take and names the stored track with the title', async () => {
    const calls: [Uint8Array, string, string][] = [];
    const importRecordedMidi = async (bytes: Uint8Array, id: string, title: string) => {
      calls.push([bytes, id, title]);
      return { piece: parseMidiPiece(bytes), fileName: `${id}.mid` };
    };
    expect(await saveRecording([], importRecordedMidi)).toBeNull();
    expect(calls).toHaveLength(0);
    const song = await saveRecording(
      [{ pitchMidi: 60, startTimeSeconds: 0, durationSeconds: 0.5, velocity: 0.8 }],
      importRecordedMidi
    );
    expect(calls).toHaveLength(1);
    expect(calls[0][2]).toMatch(/^Recording \d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
    expect(new TextDecoder().decode(calls[0][0])).toContain(calls[0][2]);
    expect(song?.piece.notes.map((n) => n.pitch)).toEqual([60]);
    expect(song?.fileName).toBe(`${calls[0][1]}.mid`);
  });
});
