// @vitest-environment jsdom
// The library page over the real services and a fake command bridge that keeps a small library
// in memory, with a real MIDI file from a Debian package (mma's pattern library).
import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, type Component } from 'svelte';
import * as testing from '@testing-library/svelte';
import type { SavedMidiItem } from '$shared/lib/shell';
import LibraryPage from './LibraryPage.svelte';
import LibraryPickSheet from './LibraryPickSheet.svelte';

Element.prototype.animate = function () {
  const a = { onfinish: null as null | (() => void), playState: 'finished', cancel() {}, finished: Promise.resolve() };
  queueMicrotask(() => a.onfinish?.());
  return a as unknown as Animation;
};

const rock = readFileSync('/usr/share/mma/lib/pflib/rock1.mid').toString('base64');

let disk: SavedMidiItem[];
let calls: { cmd: string; args: Record<string, unknown> }[];
let deleteAnswer: (args: Record<string, unknown>) => unknown;
let dialogPath: string | null;
let gate: Promise<void> | null;
let openGate: Promise<void> | null;
let failing: { cmd: string; message: string } | null;

let writes = 0;
const item = (id: string, title: string, openedAt: number, source = 'local'): SavedMidiItem => ({
  source,
  id,
  title,
  engineId: null,
  openedAt,
  fileName: `${id}.mid`,
  revision: `w${++writes}`
});

// As the native side: with a revision only that write of the file goes.
function removeFromDisk(args: Record<string, unknown>) {
  const same = (i: SavedMidiItem) => i.source === args.source && i.id === args.id;
  if (typeof args.revision === 'string' && disk.some((i) => same(i) && i.revision !== args.revision))
    return { removedFiles: 0, replaced: true };
  const before = disk.length;
  disk = disk.filter((i) => !same(i));
  return { removedFiles: before - disk.length ? 2 : 0 };
}

beforeEach(() => {
  disk = [item('a', 'Alpha rock', 3), item('b', 'Beta beat', 2), item('c', 'Gamma rock', 1, 'bitmidi')];
  calls = [];
  dialogPath = '/home/u/out.mid';
  gate = null;
  openGate = null;
  failing = null;
  deleteAnswer = removeFromDisk;
  window.__KEYLOFT_INTERNALS__ = {
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      if (failing?.cmd === cmd) throw failing.message;
      if (cmd === 'library_list_saved') return { items: disk.map((i) => ({ ...i })) };
      if (cmd === 'library_delete_saved') {
        await gate;
        return deleteAnswer(args);
      }
      if (cmd === 'library_open_saved') {
        await openGate;
        return { base64: rock, fileName: `${args.id}.mid`, fromCache: true };
      }
      if (cmd === 'library_export_saved') return { base64: rock, suggestedFileName: 'Alpha rock.mid' };
      if (cmd === 'plugin:dialog|save') return dialogPath;
      if (cmd === 'plugin:fs|write_file') return null;
      throw `unexpected ${cmd}`;
    },
    transformCallback: () => 1
  };
});
afterEach(() => {
  testing.cleanup();
  delete window.__KEYLOFT_INTERNALS__;
});

async function waitFor(check: () => boolean, ms = 3000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, 5));
    flushSync();
  }
}

const rows = () =>
  [...document.querySelectorAll('.saved-list button')].map((b) => b.textContent?.replace(/\s+/g, ' ').trim());
const text = () => document.body.textContent ?? '';
const button = (name: string) => testing.screen.getByRole('button', { name });

function renderPage(props: Record<string, unknown> = {}) {
  const onOpened = vi.fn();
  testing.render(LibraryPage, { props: { onOpened, onRequestMode: vi.fn(), ...props } });
  return onOpened;
}

async function openActions(title: string) {
  await waitFor(() => rows().length > 0);
  const row = [...document.querySelectorAll<HTMLButtonElement>('.saved-list button')].find((b) =>
    b.textContent?.includes(title)
  )!;
  await testing.fireEvent.click(row);
  await waitFor(() => !!document.querySelector('[role="dialog"]'));
}

describe('library page', () => {
  it('lists newest first, filters by title and source, and "Show all" clears both', async () => {
    renderPage({ listSort: 'openedAtDesc' });
    await waitFor(() => rows().length === 3);
    expect(rows()).toEqual(['Alpha rock Device', 'Beta beat Device', 'Gamma rock BitMidi']);
    const field = testing.screen.getByPlaceholderText('Filter by title') as HTMLInputElement;
    await testing.fireEvent.input(field, { target: { value: 'ROCK' } });
    expect(rows()).toEqual(['Alpha rock Device', 'Gamma rock BitMidi']);
    await testing.fireEvent.click(button('BitMidi'));
    expect(rows()).toEqual(['Gamma rock BitMidi']);
    await testing.fireEvent.input(field, { target: { value: 'zzz' } });
    expect(text()).toContain('No matches — try another title or source');
    await testing.fireEvent.click(button('Show all'));
    expect(rows()).toHaveLength(3);
    expect(button('All').getAttribute('aria-pressed')).toBe('true');
  });

  it('a new sort reorders the loaded list without asking the disk again', async () => {
    renderPage({ listSort: 'openedAtDesc' });
    await waitFor(() => rows().length === 3);
    await testing.fireEvent.click(document.querySelector<HTMLButtonElement>('.sort-chip')!);
    await waitFor(() => !!testing.screen.queryByText('Title Z–A'));
    await testing.fireEvent.click(testing.screen.getByText('Title Z–A'));
    await waitFor(() => rows()[0] === 'Gamma rock BitMidi');
    expect(rows()).toEqual(['Gamma rock BitMidi', 'Beta beat Device', 'Alpha rock Device']);
    await new Promise((r) => setTimeout(r, 50));
    expect(calls.filter((c) => c.cmd === 'library_list_saved')).toHaveLength(1);
  });

  const deleteCalls = () => calls.filter((c) => c.cmd === 'library_delete_saved');

  it('a delete hides the row at once behind "Undo"; the files go once, when the undo time has passed', async () => {
    renderPage({ undoMs: 150 });
    await openActions('Alpha rock');
    const del = button('Delete');
    await testing.fireEvent.click(del);
    await testing.fireEvent.click(del);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(rows()).toEqual(['Beta beat Device', 'Gamma rock BitMidi']);
    expect(testing.screen.getByRole('status').textContent).toContain('Removed from library');
    // The focus is on Undo, one key press away.
    await waitFor(() => document.activeElement === testing.screen.queryByRole('button', { name: 'Undo' }));
    expect(deleteCalls()).toHaveLength(0);
    await waitFor(() => deleteCalls().length === 1);
    await waitFor(() => !text().includes('Removed from library'));
    expect(deleteCalls()).toEqual([
      // The listed write of the file, so that only it goes.
      { cmd: 'library_delete_saved', args: { source: 'local', id: 'a', engineId: null, revision: expect.any(String) } }
    ]);
    expect(disk.map((i) => i.id)).toEqual(['b', 'c']);
    await waitFor(() => rows().length === 2);
    expect(rows()).toEqual(['Beta beat Device', 'Gamma rock BitMidi']);
    // The toast gone, the focus is back in the list.
    await waitFor(() => document.activeElement?.textContent?.includes('Beta beat') === true);
  });

  it('Undo brings the row back in its place and removes nothing', async () => {
    renderPage({ undoMs: 300 });
    await openActions('Beta beat');
    await testing.fireEvent.click(button('Delete'));
    expect(rows()).toEqual(['Alpha rock Device', 'Gamma rock BitMidi']);
    await testing.fireEvent.click(button('Undo'));
    expect(rows()).toEqual(['Alpha rock Device', 'Beta beat Device', 'Gamma rock BitMidi']);
    // The focus goes to the row brought back.
    await waitFor(() => document.activeElement?.textContent?.includes('Beta beat') === true);
    expect(text()).not.toContain('Removed from library');
    await new Promise((r) => setTimeout(r, 450));
    expect(deleteCalls()).toHaveLength(0);
    expect(disk).toHaveLength(3);
  });

  it('a second delete removes the first item now and offers Undo for the second only', async () => {
    renderPage({ undoMs: 5000 });
    await openActions('Alpha rock');
    await testing.fireEvent.click(button('Delete'));
    await openActions('Gamma rock');
    await testing.fireEvent.click(button('Delete'));
    await waitFor(() => deleteCalls().length === 1);
    expect(deleteCalls()[0].args.id).toBe('a');
    await testing.fireEvent.click(button('Undo'));
    await waitFor(() => rows().length === 2);
    expect(rows()).toEqual(['Beta beat Device', 'Gamma rock BitMidi']);
    expect(deleteCalls()).toHaveLength(1);
  });

  it('leaving the page within the undo time removes the files then', async () => {
    const view = testing.render(LibraryPage, { props: { onOpened: vi.fn(), onRequestMode: vi.fn(), undoMs: 60000 } });
    await openActions('Alpha rock');
    await testing.fireEvent.click(button('Delete'));
    expect(deleteCalls()).toHaveLength(0);
    view.unmount();
    await waitFor(() => deleteCalls().length === 1);
    expect(disk.map((i) => i.id)).toEqual(['b', 'c']);
  });

  it('a song saved again while its delete waits on Undo stays, and no failure is shown', async () => {
    renderPage({ undoMs: 100 });
    await openActions('Alpha rock');
    await testing.fireEvent.click(button('Delete'));
    // Imported again under the same id before the undo time ran out.
    disk = [item('a', 'Alpha rock', 9), ...disk.filter((i) => i.id !== 'a')];
    await waitFor(() => deleteCalls().length === 1);
    await waitFor(() => rows().includes('Alpha rock Device'));
    expect(disk.map((i) => i.id)).toEqual(['a', 'b', 'c']);
    expect(text()).not.toContain('Could not delete saved MIDI');
  });

  it('a delete that removed nothing does not claim it did, and the list follows the disk', async () => {
    deleteAnswer = () => ({ removedFiles: 0 });
    renderPage({ undoMs: 20 });
    await openActions('Beta beat');
    await testing.fireEvent.click(button('Delete'));
    await waitFor(() => calls.filter((c) => c.cmd === 'library_list_saved').length === 2);
    await waitFor(() => text().includes('Could not delete saved MIDI'));
    expect(text()).not.toContain('Removed from library');
    expect(rows()).toContain('Beta beat Device');
  });

  it('export: a cancelled dialog leaves no status; a chosen path names the file and its folder in the sheet', async () => {
    renderPage();
    await openActions('Alpha rock');
    dialogPath = null;
    await testing.fireEvent.click(button('Export'));
    await waitFor(() => calls.some((c) => c.cmd === 'plugin:dialog|save'));
    await waitFor(() => !button('Export').hasAttribute('disabled'));
    expect(text()).not.toMatch(/Export(ing…|ed)/);
    expect(calls.some((c) => c.cmd === 'plugin:fs|write_file')).toBe(false);
    dialogPath = '/home/u/out.mid';
    await testing.fireEvent.click(button('Export'));
    await waitFor(() => text().includes('Exported out.mid to /home/u'));
    expect(calls.at(-1)).toEqual({ cmd: 'plugin:fs|write_file', args: { path: '/home/u/out.mid', contents: rock } });
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
  });

  it('a write refused after the dialog names the chosen folder and why, the system’s words under Details', async () => {
    const cases: [string, string][] = [
      [
        'forbidden path: /media/stick/songs/out.mid',
        'Could not export MIDI to /media/stick/songs — no permission to write there'
      ],
      [
        'failed to write file /media/stick/songs/out.mid: No space left on device (os error 28)',
        'Could not export MIDI to /media/stick/songs — the disk is full'
      ],
      [
        'failed to write file /media/stick/songs/out.mid: Input/output error (os error 5)',
        'Could not export MIDI to /media/stick/songs'
      ]
    ];
    renderPage();
    await openActions('Alpha rock');
    dialogPath = '/media/stick/songs/out.mid';
    for (const [raw, shown] of cases) {
      failing = { cmd: 'plugin:fs|write_file', message: raw };
      await testing.fireEvent.click(button('Export'));
      const alert = () => document.querySelector('[role="dialog"] [role="alert"]');
      await waitFor(() => alert()?.textContent?.trim() === shown);
      expect(alert()?.nextElementSibling?.textContent, raw).toContain(raw);
    }
  });

  it('Learn opens the parsed song under its title and closes the sheet', async () => {
    const onOpened = renderPage();
    await openActions('Gamma rock');
    await testing.fireEvent.click(button('Learn'));
    await waitFor(() => onOpened.mock.calls.length === 1);
    const [piece, fileName] = onOpened.mock.calls[0];
    expect(fileName).toBe('Gamma rock.mid');
    expect(piece.notes.length).toBeGreaterThan(100);
    await waitFor(() => document.querySelector('[role="dialog"]') === null);
  });

  it('an empty library shows the empty text without the toolbar, and Add opens the add dialog, the engine getting ready', async () => {
    disk = [];
    const prepareEngine = vi.fn();
    const audio = {
      isAudioFileName: () => true,
      transcribeLocalAudio: vi.fn(),
      localErrorCode: vi.fn(),
      localErrorMessage: vi.fn(),
      prepareEngine
    };
    renderPage({ amtEngine: 'basic-pitch-ort', addDeps: { audio } });
    await waitFor(() => text().includes('No saved MIDI yet'));
    expect(document.querySelector('[role="search"]')).toBeNull();
    expect(prepareEngine).not.toHaveBeenCalled();
    await testing.fireEvent.click(button('Add'));
    await waitFor(() => !!testing.screen.queryByRole('dialog', { name: 'Add' }));
    expect(text()).toContain('Open from device');
    expect(prepareEngine).toHaveBeenCalledWith('basic-pitch-ort');
  });
});

describe('pick sheet', () => {
  function renderPick() {
    const props = { onOpened: vi.fn(), onClose: vi.fn(), onRequestMode: vi.fn() };
    const view = testing.render(LibraryPickSheet, { props });
    return { ...props, view };
  }
  const listCalls = () => calls.filter((c) => c.cmd === 'library_list_saved').length;
  const field = () => testing.screen.getByPlaceholderText('Filter by title') as HTMLInputElement;

  it('starts with no filter text, all sources and newest first each time it opens', async () => {
    const first = renderPick();
    await waitFor(() => rows().length === 3);
    await testing.fireEvent.input(field(), { target: { value: 'rock' } });
    await testing.fireEvent.click(button('BitMidi'));
    await testing.fireEvent.click(document.querySelector<HTMLButtonElement>('.sort-chip')!);
    await waitFor(() => !!testing.screen.queryByText('Title Z–A'));
    await testing.fireEvent.click(testing.screen.getByText('Title Z–A'));
    expect(rows()).toEqual(['Gamma rock BitMidi']);
    expect(listCalls()).toBe(1);
    first.view.unmount();

    renderPick();
    await waitFor(() => rows().length === 3);
    expect(field().value).toBe('');
    expect(button('All').getAttribute('aria-pressed')).toBe('true');
    expect(document.querySelector('.sort-chip')?.getAttribute('aria-label')).toBe('Sort: Recently opened');
    expect(rows()).toEqual(['Alpha rock Device', 'Beta beat Device', 'Gamma rock BitMidi']);
  });

  it('an empty library offers Add and Search; Search closes the sheet before changing tab', async () => {
    disk = [];
    const { onClose, onRequestMode } = renderPick();
    await waitFor(() => text().includes('No saved MIDI yet'));
    expect(document.querySelector('[role="search"]')).toBeNull();
    await testing.fireEvent.click(button('Search'));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onRequestMode).not.toHaveBeenCalled();
    await waitFor(() => onRequestMode.mock.calls.length === 1);
    expect(onRequestMode).toHaveBeenCalledWith('search');
    await testing.fireEvent.click(button('Add'));
    await waitFor(() => !!testing.screen.queryByRole('dialog', { name: 'Add' }));
  });

  it('with songs listed, "Open from device" opens the device’s file chooser within the press', async () => {
    const chooser = vi.spyOn(HTMLInputElement.prototype, 'click').mockImplementation(function (this: HTMLInputElement) {
      expect(this.type).toBe('file');
    });
    try {
      renderPick();
      await waitFor(() => rows().length === 3);
      await testing.fireEvent.click(button('Open from device'));
      expect(chooser).toHaveBeenCalledTimes(1);
      expect(testing.screen.queryByRole('dialog', { name: 'Add' })).not.toBeNull();
    } finally {
      chooser.mockRestore();
    }
  });

  it('no match says so, and "Show all" clears the text and the source', async () => {
    renderPick();
    await waitFor(() => rows().length === 3);
    await testing.fireEvent.click(button('BitMidi'));
    await testing.fireEvent.input(field(), { target: { value: 'beta' } });
    expect(text()).toContain('No matches — try another title or source');
    await testing.fireEvent.click(button('Show all'));
    expect(rows()).toHaveLength(3);
    expect(field().value).toBe('');
    expect(button('All').getAttribute('aria-pressed')).toBe('true');
  });

  it('a tap opens the item at once, once however often it is tapped, without a reload', async () => {
    let release = () => {};
    openGate = new Promise<void>((r) => (release = r));
    const { onOpened } = renderPick();
    await waitFor(() => rows().length === 3);
    const row = () => [...document.querySelectorAll<HTMLButtonElement>('.saved-list button')][2];
    await testing.fireEvent.click(row());
    await testing.fireEvent.click(row());
    expect(text()).toContain('Opening…');
    expect(row().disabled).toBe(true);
    release();
    await waitFor(() => onOpened.mock.calls.length === 1);
    const [piece, fileName] = onOpened.mock.calls[0];
    expect(fileName).toBe('Gamma rock.mid');
    expect(piece.notes.length).toBeGreaterThan(100);
    expect(calls.filter((c) => c.cmd === 'library_open_saved')).toEqual([
      { cmd: 'library_open_saved', args: { source: 'bitmidi', id: 'c', engineId: null } }
    ]);
    expect(listCalls()).toBe(1);
    expect(text()).not.toContain('Opening…');
  });

  it.each([
    ['a failed open', 'library_open_saved', 'Saved MIDI not found', 3],
    ['a failed list', 'library_list_saved', 'List saved join error: gone', 0]
  ])('%s shows the native text as an error and leaves the rows usable', async (_, cmd, message, rowCount) => {
    failing = { cmd, message };
    const { onOpened } = renderPick();
    await waitFor(() => listCalls() === 1 && !text().includes('Loading…'));
    if (rowCount > 0) await testing.fireEvent.click(document.querySelector<HTMLButtonElement>('.saved-list button')!);
    await waitFor(() => !!document.querySelector('[role="alert"]'));
    expect(document.querySelector('[role="alert"]')?.textContent).toBe(message);
    expect(rows()).toHaveLength(rowCount);
    expect([...document.querySelectorAll<HTMLButtonElement>('.saved-list button')].every((b) => !b.disabled)).toBe(
      true
    );
    expect(onOpened).not.toHaveBeenCalled();
    expect(text()).not.toContain('Opening…');
  });
});

describe('keyed rows', () => {
  it.each([
    ['library page', LibraryPage as Component],
    ['pick sheet', LibraryPickSheet as Component]
  ])('%s: "Song.mid" and "Song.MID" are two rows, a repeated item one', async (_, view) => {
    const song = (fileName: string, openedAt: number) => ({ ...item('Song', fileName, openedAt), fileName });
    disk = [song('Song.mid', 5), song('Song.MID', 4), item('a', 'Alpha rock', 3), item('a', 'Alpha again', 2)];
    testing.render(view, { props: { onOpened: vi.fn(), onClose: vi.fn(), onRequestMode: vi.fn() } });
    await waitFor(() => rows().length > 0);
    expect(rows()).toEqual(['Song.mid Device', 'Song.MID Device', 'Alpha rock Device']);
  });
});
