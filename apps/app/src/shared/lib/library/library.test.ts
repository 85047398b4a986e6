// The library services against a fake command bridge, with real MIDI files from a Debian
// package (mma's pattern library) through the real parser.
import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseMidiPiece } from '../music';
import { off, on, smf, track } from '../music/fixtures/smf-builder';
import type { SavedMidiItem } from '../shell';
import { errorText, shownError } from '../errors';
import { setLocale } from '../i18n';

const telemetry = vi.hoisted(() => ({ songOpens: [] as (string | null | undefined)[], errors: [] as string[] }));
vi.mock('../telemetry', () => ({
  trackSongOpen: (id: string | null | undefined) => {
    telemetry.songOpens.push(id);
    return Promise.resolve(null);
  },
  trackClientError: (code: string) => {
    telemetry.errors.push(code);
    return Promise.resolve(null);
  }
}));
const flags = vi.hoisted(() => ({ youtube: true }));
vi.mock('../flags', () => ({ isFlagOn: (key: string) => key === 'youtube.enabled' && flags.youtube }));

const lib = {
  ...(await import('./index')),
  ...(await import('./commands')),
  ...(await import('./labels')),
  ...(await import('./titles')),
  ...(await import('../shell'))
};

const ROCK = '/usr/share/mma/lib/pflib/rock1.mid';
const EIGHT_BEAT = '/usr/share/mma/lib/pflib/8beat1.mid';
const rock = new Uint8Array(readFileSync(ROCK));
const b64 = (bytes: Uint8Array) => Buffer.from(bytes).toString('base64');

type Answer = (args: Record<string, unknown>) => unknown;
let answers: Record<string, Answer>;
let calls: { cmd: string; args: Record<string, unknown> }[];

beforeEach(() => {
  telemetry.songOpens.length = 0;
  telemetry.errors.length = 0;
  flags.youtube = true;
  calls = [];
  answers = {};
  vi.stubGlobal('window', {
    __KEYLOFT_INTERNALS__: {
      invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
        calls.push({ cmd, args });
        const answer = answers[cmd];
        if (!answer) throw `no fake for ${cmd}`;
        return answer(args);
      },
      transformCallback: () => 1
    }
  });
});
afterEach(() => vi.unstubAllGlobals());

const item = (over: Partial<SavedMidiItem>): SavedMidiItem => ({
  source: 'local',
  id: 'x',
  title: 'x',
  engineId: null,
  openedAt: 0,
  fileName: 'x.mid',
  ...over
});

describe('titles and file names', () => {
  it.each([
    ['C:\\Music\\Für Elise.MIDI', 'Für Elise'],
    ['/home/a/songs/ rock1.mid ', 'rock1'],
    ['.mid', 'MIDI'],
    ['tune.midi.mid', 'tune.midi'],
    ['no-extension', 'no-extension']
  ])('a device file %j is saved as %j', (name, id) => {
    expect(lib.localMidiIdentity(name)).toEqual({ id, title: id });
  });

  it.each([
    ['AC/DC: Back.midi', 'AC_DC_ Back.mid'],
    ['   ', 'MIDI.mid'],
    ['a<b>c|d"e?f*g%h\\i', 'a_b_c_d_e_f_g_h_i.mid'],
    [' Song.MID ', 'Song.mid']
  ])('the title %j is handed on as %j', (title, name) => {
    expect(lib.midiFileNameFromTitle(title)).toBe(name);
  });

  const video = (over: Partial<SavedMidiItem>) =>
    item({ source: 'youtube', id: 'abc', engineId: 'basic-pitch-tfjs', ...over });
  it.each([
    ['stem id__engine', video({ title: 'abc__basic-pitch-tfjs' }), true, 'YouTube · abc'],
    ['stem with .mid', video({ title: 'abc__basic-pitch-tfjs.mid' }), true, 'YouTube · abc'],
    ['the bare id', video({ title: 'abc' }), true, 'YouTube · abc'],
    ['an empty title', video({ title: '  ' }), true, 'YouTube · abc'],
    ['the stored file name', video({ title: 'abc__x.mid', fileName: 'abc__x.mid' }), true, 'YouTube · abc'],
    [
      'id from the stem when the id is empty',
      video({ id: '', engineId: null, title: 'xyz__engine-1.mid', fileName: 'xyz__engine-1.mid' }),
      true,
      'YouTube · xyz'
    ],
    ['a real title', video({ title: 'Moonlight Sonata' }), true, 'Moonlight Sonata'],
    ['video import off', video({ title: 'abc__basic-pitch-tfjs' }), false, 'abc'],
    [
      'a non-video stem',
      item({ source: 'local', id: 'abc', title: 'abc__basic-pitch-tfjs' }),
      true,
      'abc__basic-pitch-tfjs'
    ],
    ['an unsafe tail', video({ id: '', engineId: null, title: 'a__b c' }), true, 'a__b c']
  ])('display title: %s', (_, it_, youtube, shown) => {
    expect(lib.savedItemDisplayTitle(it_, youtube)).toBe(shown);
    const copy = lib.withDisplayTitle(it_, youtube);
    expect(copy.title).toBe(shown);
    if (shown === it_.title) expect(copy).toBe(it_);
  });

  it('idFromStoredTitle needs a head and a safe tail', () => {
    expect(['abc__t-1.mid', '__abc', 'abc__', 'a__b c', 'plain'].map(lib.idFromStoredTitle)).toEqual([
      'abc',
      '',
      '',
      '',
      ''
    ]);
  });
});

describe('labels, keys and content ids', () => {
  it.each([
    [item({ source: 'local', engineId: 'transkun-ort' }), true, 'Device · Transkun (ONNX Web)'],
    [item({ source: 'local' }), true, 'Device'],
    [item({ source: 'youtube', engineId: 'nope' }), true, 'YouTube · Unknown engine'],
    [item({ source: 'youtube', engineId: 'basic-pitch-ort' }), false, 'Converted · Basic Pitch (ONNX Web)'],
    [item({ source: 'recorded' }), true, 'Recorded'],
    [item({ source: 'bitmidi', engineId: 'basic-pitch-tfjs' }), true, 'BitMidi'],
    [item({ source: 'archive' }), true, 'Internet Archive']
  ])('meta of %j (video import %s) reads %j', (it_, youtube, meta) => {
    expect(lib.savedItemMeta(it_, youtube)).toBe(meta);
  });

  it('keys rows by source, id, engine and file name: "Song.mid" and "Song.MID" are two rows', () => {
    expect(lib.savedItemKey(item({ source: 'youtube', id: 'a', engineId: 'e', fileName: 'a__e.mid' }))).toBe(
      'youtube:a:e:a__e.mid'
    );
    const lower = item({ source: 'local', id: 'Song', fileName: 'Song.mid' });
    const upper = item({ source: 'local', id: 'Song', fileName: 'Song.MID' });
    expect(lib.savedItemKey(lower)).toBe('local:Song::Song.mid');
    expect(lib.savedItemKey(lower)).not.toBe(lib.savedItemKey(upper));
  });

  it.each([
    [['bitmidi', 4242], 'bitmidi:4242'],
    [[' local\u0001 ', ' Für\nElise ', ' basic-pitch-tfjs\t'], 'local:FürElise:basic-pitch-tfjs'],
    [['youtube', 'abc', '  '], 'youtube:abc'],
    [['', 'x'], null],
    [['local', '\u0000\u001f'], null],
    [['local', 'x'.repeat(154)], `local:${'x'.repeat(154)}`],
    [['local', 'x'.repeat(155)], null]
  ] as [[string, string | number, string?], string | null][])('songContentId%j is %j', (args, want) => {
    expect(lib.songContentId(...args)).toBe(want);
  });
});

describe('services', () => {
  it('imports a real device file: its bytes travel whole and come back as a parsed piece', async () => {
    answers.library_import_local_midi = (a) => ({ base64: a.base64, fileName: `${a.id}.mid`, fromCache: false });
    const song = await lib.importLocalMidiFile(rock, '/media/usb/Rock One.MIDI');
    expect(calls).toEqual([
      {
        cmd: 'library_import_local_midi',
        args: { id: 'Rock One', title: 'Rock One', base64: b64(rock), engineId: null }
      }
    ]);
    expect(song.fileName).toBe('Rock One.mid');
    expect(song.fromCache).toBe(false);
    const direct = parseMidiPiece(rock);
    expect(direct.notes.length).toBeGreaterThan(100);
    expect(song.piece.notes).toEqual(direct.notes);
    expect(telemetry.songOpens).toEqual(['local:Rock One']);
    expect(telemetry.errors).toEqual([]);
  });

  it('round-trips a large file through Base64 in both directions', () => {
    const big = new Uint8Array(200_000).map((_, i) => (i * 31) % 256);
    expect(lib.bytesToBase64(big)).toBe(b64(big));
    expect(lib.base64ToBytes(b64(big))).toEqual(big);
    expect(lib.base64ToBytes('')).toEqual(new Uint8Array(0));
  });

  it('opens a saved item under the title the list shows and tracks it with its engine', async () => {
    const eight = new Uint8Array(readFileSync(EIGHT_BEAT));
    answers.library_list_saved = () => ({
      items: [
        item({
          source: 'youtube',
          id: 'abc',
          engineId: 'transkun-ort',
          title: 'abc__transkun-ort',
          fileName: 'abc__transkun-ort.mid'
        })
      ]
    });
    answers.library_open_saved = () => ({ base64: b64(eight), fileName: 'abc__transkun-ort.mid', fromCache: true });
    const [listed] = await lib.listSavedMidi();
    expect(listed.title).toBe('YouTube · abc');
    const song = await lib.openSavedMidi(listed);
    expect(calls.at(-1)).toEqual({
      cmd: 'library_open_saved',
      args: { source: 'youtube', id: 'abc', engineId: 'transkun-ort' }
    });
    expect(song.fileName).toBe('YouTube · abc.mid');
    expect(song.fromCache).toBe(true);
    expect(song.piece.notes).toEqual(parseMidiPiece(eight).notes);
    expect(telemetry.songOpens).toEqual(['youtube:abc:transkun-ort']);
    // Opened again, it is the piece already read, not a new copy of it.
    expect((await lib.openSavedMidi(listed)).piece).toBe(song.piece);

    flags.youtube = false;
    expect((await lib.listSavedMidi())[0].title).toBe('abc');
    answers.library_list_saved = () => ({});
    expect(await lib.listSavedMidi()).toEqual([]);
  });

  it('a long list keeps the native order, with display titles, and lets timers run while it is prepared', async () => {
    const long = Array.from({ length: 2500 }, (_, i) =>
      i % 7 === 0
        ? item({ source: 'youtube', id: `v${i}`, engineId: 'transkun-ort', title: `v${i}__transkun-ort` })
        : item({ id: `d${i}`, title: `Piece ${i}`, openedAt: i })
    );
    answers.library_list_saved = () => ({ items: long });
    let ticks = 0;
    const timer = setInterval(() => (ticks += 1), 0);
    const listed = await lib.listSavedMidi().finally(() => clearInterval(timer));
    expect(ticks).toBeGreaterThanOrEqual(2);
    expect(listed.map((i) => i.id)).toEqual(long.map((i) => i.id));
    expect(listed.map((i) => i.title)).toEqual(long.map((i, n) => (n % 7 === 0 ? `YouTube · v${n}` : `Piece ${n}`)));
  });

  it('outside the desktop app the library is empty, not an error', async () => {
    vi.stubGlobal('window', {});
    expect(await lib.listSavedMidi()).toEqual([]);
    expect(telemetry.errors).toEqual([]);
  });

  it.each([
    ['an empty answer', '', 'song:empty', 'Saved MIDI is empty'],
    [
      'HTML instead of MIDI',
      b64(new TextEncoder().encode('<!DOCTYPE html><p>gone</p>')),
      'song:parse',
      'Failed to parse MIDI: it is not a MIDI file'
    ],
    ['a cut file', b64(rock.subarray(0, 40)), 'song:parse', 'Failed to parse MIDI: the file is cut short'],
    [
      'a drum-only file',
      b64(smf([track([on(0, 36, 100, 9), off(240, 36, 9), on(0, 42, 100, 9), off(240, 42, 9)])])),
      'song:parse',
      'This MIDI file holds only drums: there is no part to play'
    ]
  ])('an open answered with %s reports its code and tracks nothing', async (_, base64, code, message) => {
    answers.library_open_saved = () => ({ base64, fileName: 'a.mid', fromCache: true });
    await expect(lib.openSavedMidi(item({}))).rejects.toThrow(message);
    expect(telemetry.errors).toEqual([code]);
    expect(telemetry.songOpens).toEqual([]);
  });

  it('says why a file cannot be read in the language shown, with the reader’s own words under Details', async () => {
    const cases: [Uint8Array, string, string, RegExp][] = [
      [
        new TextEncoder().encode('<!DOCTYPE html>'),
        'Failed to parse MIDI: it is not a MIDI file',
        'Не удалось разобрать MIDI: это не MIDI-файл',
        /^Not a MIDI file: missing MThd header$/
      ],
      [
        rock.subarray(0, 40),
        'Failed to parse MIDI: the file is cut short',
        'Не удалось разобрать MIDI: файл обрезан',
        /^Truncated MIDI/
      ],
      [
        Uint8Array.from([...rock.subarray(0, 12), 0xe7, 0x28, ...rock.subarray(14)]),
        'Failed to parse MIDI: this kind of MIDI file is not supported',
        'Не удалось разобрать MIDI: такой вид MIDI-файлов не поддерживается',
        /SMPTE/
      ],
      [
        Uint8Array.from([...rock.subarray(0, 22), 0xf4, ...rock.subarray(23)]),
        'Failed to parse MIDI: the file is damaged',
        'Не удалось разобрать MIDI: файл повреждён',
        /MIDI track 1/
      ]
    ];
    try {
      for (const [bytes, english, russian, detail] of cases) {
        for (const [locale, text] of [
          ['en', english],
          ['ru', russian]
        ] as const) {
          setLocale(locale);
          answers.library_open_saved = () => ({ base64: b64(bytes), fileName: 'a.mid', fromCache: true });
          const failure = await lib.openSavedMidi(item({})).catch((e: unknown) => e);
          expect(errorText(failure), text).toBe(text);
          const shown = shownError(failure, 'library.error.parse');
          expect(shown.text).toBe(text);
          expect(shown.detail).toMatch(detail);
        }
      }
    } finally {
      setLocale('en');
    }
  });

  it.each([
    ['library_open_saved', 'Saved MIDI not found', 'song:missing', () => lib.openSavedMidi(item({}))],
    ['library_open_saved', 'Saved MIDI read failed: EIO', 'library:io', () => lib.openSavedMidi(item({}))],
    ['library_list_saved', 'List saved join error: gone', 'library:list', () => lib.listSavedMidi()],
    ['library_delete_saved', 'Unknown library source: dropbox', 'bad_request', () => lib.deleteSavedMidi(item({}))],
    ['library_delete_saved', 'Delete saved join error: x', 'library:delete', () => lib.deleteSavedMidi(item({}))],
    [
      'library_save_midi',
      'BitMidi timed out',
      'network',
      () => lib.saveCatalogItem({ source: 'bitmidi', id: 1, title: 'a' })
    ],
    [
      'library_save_midi',
      'weird',
      'song:download',
      () => lib.saveCatalogItem({ source: 'bitmidi', id: 1, title: 'a' })
    ],
    [
      'library_import_recorded_midi',
      'File is not a MIDI (empty or HTML)',
      'song:not_midi',
      () => lib.importRecordedMidi(rock, 'r', 'R')
    ],
    [
      'library_import_local_midi',
      'Import local join error: x',
      'song:import',
      () => lib.importLocalMidiFile(rock, 'a.mid')
    ],
    ['library_export_saved', 'Export saved join error: x', 'library:export', () => lib.exportSavedMidi(item({}))]
  ])('%s failing with %j is reported as %s and passed on unchanged', async (cmd, text, code, run) => {
    answers[cmd] = () => {
      throw text;
    };
    await expect(run()).rejects.toBe(text);
    expect(telemetry.errors).toEqual([code]);
  });

  it('saves a catalogue hit with its id as text and tracks it', async () => {
    answers.library_save_midi = () => ({ base64: b64(rock), fileName: '4242.mid', fromCache: false });
    const song = await lib.saveCatalogItem({ source: 'bitmidi', id: 4242, title: 'AC/DC: Rock' });
    expect(calls[0].args).toEqual({ source: 'bitmidi', id: '4242', title: 'AC/DC: Rock' });
    expect(song.fileName).toBe('AC_DC_ Rock.mid');
    expect(telemetry.songOpens).toEqual(['bitmidi:4242']);
  });

  it('imports a transcription and a recording with their ids, engines and telemetry keys', async () => {
    answers.library_import_local_midi = (a) => ({ base64: a.base64, fileName: 'f.mid', fromCache: false });
    answers.library_import_recorded_midi = (a) => ({ base64: a.base64, fileName: '', fromCache: false });
    await lib.importTranscribedLocalMidi(rock, 'take', 'Take', 'basic-pitch-ort');
    const recorded = await lib.importRecordedMidi(rock, 'rec-1', '');
    expect(calls.map((c) => [c.cmd, c.args.id, c.args.engineId])).toEqual([
      ['library_import_local_midi', 'take', 'basic-pitch-ort'],
      ['library_import_recorded_midi', 'rec-1', undefined]
    ]);
    expect(recorded.fileName).toBe('saved.mid');
    expect(telemetry.songOpens).toEqual(['local:take:basic-pitch-ort', 'recorded:rec-1']);
  });

  describe('export through the save dialog', () => {
    let dialogPath: string | null;
    let writes: string[];
    beforeEach(() => {
      dialogPath = '/home/u/Music/out.mid';
      writes = [];
      answers.library_export_saved = () => ({ base64: b64(rock), suggestedFileName: '' });
      answers['plugin:dialog|save'] = () => dialogPath;
      answers['plugin:fs|write_file'] = (a) => {
        writes.push(String(a.path));
        return null;
      };
    });

    it('proposes the title made safe, then writes the whole file after onWriting', async () => {
      const order: string[] = [];
      const r = await lib.exportSavedMidi(item({ id: '42', title: 'AC/DC: Back?' }), {
        onWriting: () => order.push(`writing after ${calls.at(-1)?.cmd}`)
      });
      expect(r).toEqual({ exported: true, path: '/home/u/Music/out.mid' });
      expect(calls[0]).toEqual({
        cmd: 'library_export_saved',
        args: { source: 'local', id: '42', engineId: null, title: 'AC/DC: Back?' }
      });
      expect(calls[1]).toEqual({
        cmd: 'plugin:dialog|save',
        args: { options: { defaultPath: 'AC_DC_ Back_.mid', filters: [{ name: 'MIDI', extensions: ['mid'] }] } }
      });
      expect(calls[2]).toEqual({
        cmd: 'plugin:fs|write_file',
        args: { path: '/home/u/Music/out.mid', contents: b64(rock) }
      });
      expect(order).toEqual(['writing after plugin:dialog|save']);
    });

    it('uses the native suggestion, and the id when the title is empty', () => {
      expect(lib.exportDefaultName(item({ title: 'x' }), '  My Song.MID ')).toBe('My Song.MID');
      expect(lib.exportDefaultName(item({ id: '42', title: '' }), undefined)).toBe('42.mid');
    });

    it('a cancelled dialog writes nothing and reports nothing', async () => {
      dialogPath = null;
      const onWriting = vi.fn();
      expect(await lib.exportSavedMidi(item({}), { onWriting })).toEqual({ exported: false, path: null });
      expect(onWriting).not.toHaveBeenCalled();
      expect(writes).toEqual([]);
      expect(telemetry.errors).toEqual([]);
    });

    it('a failed write is reported as library:export and passed on; an empty answer as song:empty', async () => {
      answers['plugin:fs|write_file'] = () => {
        throw 'Permission denied';
      };
      await expect(lib.exportSavedMidi(item({}))).rejects.toMatchObject({
        name: 'ExportWriteError',
        folder: '/home/u/Music',
        failure: 'Permission denied'
      });
      expect(telemetry.errors).toEqual(['library:export']);
      telemetry.errors.length = 0;
      answers.library_export_saved = () => ({ base64: '' });
      await expect(lib.exportSavedMidi(item({}))).rejects.toThrow('Saved MIDI is empty');
      expect(telemetry.errors).toEqual(['song:empty']);
      expect(calls.filter((c) => c.cmd === 'plugin:dialog|save')).toHaveLength(1);
      // A file straight in the root folder names the root.
      answers.library_export_saved = () => ({ base64: b64(rock), suggestedFileName: '' });
      dialogPath = '/top.mid';
      await expect(lib.exportSavedMidi(item({}))).rejects.toMatchObject({ folder: '/' });
    });
  });
});

describe('search panel video rules', () => {
  it.each([
    [true, true, true, false, false, 'search.label'],
    [true, false, false, true, false, 'search.label'],
    [false, true, false, false, true, 'search.label.lite'],
    [false, false, false, false, true, 'search.label.lite']
  ])('flag %s, platform %s', (flag, platform, possible, notice, plain, label) => {
    expect(lib.videoSearchPossible(flag, platform)).toBe(possible);
    expect(lib.videoPlatformNoticeShown(flag, platform)).toBe(notice);
    expect(lib.videoLinkIsPlainText(flag)).toBe(plain);
    expect(lib.searchFieldKeys(flag).label).toBe(label);
  });
});
