// @vitest-environment jsdom
// The app as the route mounts it: the root page with every feature's screen joined in, and the
// start-up wiring handing the modules each other's real services (over a fake command bridge).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as testing from '@testing-library/svelte';
import { getAmtEngine } from '$shared/lib/amt';
import { installFakeShell } from '$features/search/test-support/search-shell';
import { openSearchResult, SEARCH_INPUT_ID } from '$features/search';
import { searchServices } from '$features/search/services';
import Page from '../../routes/+page.svelte';
import { wireServices } from './wiring';
import { DEMO, prepareRootWindow } from './test-support/root-window';

beforeEach(prepareRootWindow);

afterEach(() => {
  testing.cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the joined app', () => {
  it('shows the learn, library and search screens when those modes are chosen, wiring the services with the first', async () => {
    installFakeShell({ library_list_saved: () => ({ items: [] }) });
    const link = 'https://youtu.be/dQw4w9WgXcQ';
    const view = testing.render(Page);
    const group = (name: string) => view.getByRole('group', { name });
    const pick = (groupName: string, name: string) =>
      testing.fireEvent.click(testing.within(group(groupName)).getByRole('button', { name }));
    await view.findByRole('button', { name: 'Open MIDI' });
    // The start page carries none of it.
    expect(searchServices().parseYoutubeUrl(link)).toMatchObject({ ok: false });

    await pick('App mode', 'Library');
    // The library's code, its add dialog's services and the wiring are fetched on this first showing.
    expect(await view.findByText(/No saved MIDI yet/, undefined, { timeout: 15_000 })).toBeTruthy();
    expect(searchServices().parseYoutubeUrl(link)).toMatchObject({ ok: true });
    expect(view.queryByRole('button', { name: 'Open MIDI' })).toBeNull();

    await pick('App mode', 'Search');
    expect(await view.findByRole('region', { name: 'MIDI search' }, { timeout: 15_000 })).toBeTruthy();
    expect(document.getElementById(SEARCH_INPUT_ID)).not.toBeNull();

    await pick('App mode', 'Learn');
    expect(await view.findByRole('button', { name: 'Open MIDI' })).toBeTruthy();
    await pick('Learn submode', 'Notes');
    expect(await view.findByRole('region', { name: 'Learn notes' })).toBeTruthy();
    await pick('Learn submode', 'Chords');
    expect(await view.findByRole('region', { name: 'Learn chords' })).toBeTruthy();
  });

  it('hands the search the library save and the video link rules; the Transkun engine is in the registry', async () => {
    const shell = installFakeShell({
      library_save_midi: () => ({ base64: DEMO.toString('base64'), fileName: 'bitmidi_7.mid', fromCache: false })
    });
    wireServices();
    wireServices();
    const opened = vi.fn();
    const result = await openSearchResult({ id: 7, title: 'Song 7', slug: 'song-7', source: 'bitmidi' }, opened);
    expect(result).toEqual({ openStatus: 'Downloaded and saved', openError: null });
    expect(shell.calls.filter((c) => c.cmd.startsWith('library_'))).toEqual([
      { cmd: 'library_save_midi', args: { source: 'bitmidi', id: '7', title: 'Song 7' } }
    ]);
    expect(opened).toHaveBeenCalledTimes(1);
    expect(opened.mock.calls[0][0].notes.length).toBeGreaterThan(0);
    expect(opened.mock.calls[0][1]).toBe('Song 7.mid');

    expect(searchServices().parseYoutubeUrl('https://youtu.be/dQw4w9WgXcQ')).toMatchObject({
      ok: true,
      videoId: 'dQw4w9WgXcQ'
    });
    expect(searchServices().youtubeErrorMessage('youtube:network')).not.toBe('youtube:network');
    expect(getAmtEngine('transkun-ort').id).toBe('transkun-ort');
  });
});
