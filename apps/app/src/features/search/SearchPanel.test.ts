// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, tick } from 'svelte';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';

vi.mock('$shared/lib/flags', async (orig) => ({
  ...(await orig<typeof import('$shared/lib/flags')>()),
  catalogSearchViaApi: () => false,
  flagValueLive: (key: string) => (key === 'youtube.enabled' ? true : undefined)
}));

import SearchPanel from './SearchPanel.svelte';
import SearchResultsList from './SearchResultsList.svelte';
import { configureSearchServices, resetSearchServices } from './services';
import { archiveAnswer, bitmidiAnswer, finishAnimationsAtOnce, installFakeShell } from './test-support/search-shell';
import { SEARCH_DEBOUNCE_MS } from './run';

vi.setConfig({ testTimeout: 20_000 });
finishAnimationsAtOnce();

async function settle() {
  for (let i = 0; i < 4; i++) {
    await tick();
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
  }
}

async function search(text: string) {
  const input = document.getElementById('search-q') as HTMLInputElement;
  await fireEvent.input(input, { target: { value: text } });
  await fireEvent.submit(input.form!);
  await settle();
}

beforeEach(() => {
  resetSearchServices();
  installFakeShell({
    bitmidi_search: () => bitmidiAnswer([1, 2], { pageTotal: 2 }),
    archive_search: () => Promise.reject(new Error('Internet Archive request timed out'))
  });
  configureSearchServices({
    searchYoutube: async () => ({ results: [{ videoId: 'vid00000001', title: 'A video', channel: ' Piano ' }] })
  });
});
afterEach(() => {
  cleanup();
  delete (window as { __KEYLOFT_INTERNALS__?: unknown }).__KEYLOFT_INTERNALS__;
});

describe('search panel', () => {
  it('lists video and catalogue rows with counts, warnings and load more; a chosen hit opens through the host', async () => {
    const saved = vi.fn(async () => ({ piece: { notes: [] } as never, fileName: 'song-1.mid', fromCache: true }));
    configureSearchServices({ saveCatalogItem: saved });
    const onOpened = vi.fn();
    render(SearchPanel, { props: { onOpened } });
    expect(
      screen.getByText('Type to search YouTube and/or BitMidi and/or Internet Archive, or paste a YouTube link')
    ).toBeTruthy();

    await search('song');
    expect(screen.getByText('Showing 3 results')).toBeTruthy();
    expect(
      screen.getByText('No connection to Internet Archive — check the internet connection and try again.')
    ).toBeTruthy();
    expect(screen.getByText('Internet Archive: Internet Archive request timed out').closest('details')).toBeTruthy();
    const rows = screen.getAllByRole('option');
    expect(rows.map((r) => r.querySelector('.shell-list-row__meta')?.textContent)).toEqual([
      'YouTube · Piano',
      'BitMidi',
      'BitMidi'
    ]);
    expect(screen.getByRole('button', { name: 'Load more' })).toBeTruthy();

    await fireEvent.click(rows[1]);
    await settle();
    expect(rows[1].getAttribute('aria-selected')).toBe('true');
    expect(screen.getByText('Selected: Song 1 (BitMidi)')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Open in Learn · MIDI' }));
    await settle();
    expect(saved).toHaveBeenCalledWith({ id: 1, title: 'Song 1', slug: 'song-1', source: 'bitmidi' });
    expect(onOpened).toHaveBeenCalledWith({ notes: [] }, 'song-1.mid');
    expect(screen.getByText('Opened from library')).toBeTruthy();

    await fireEvent.click(screen.getByRole('button', { name: 'Clear search' }));
    await settle();
    expect(screen.queryAllByRole('option')).toEqual([]);
    expect(screen.queryByText(/Selected:/)).toBeNull();
    expect(document.activeElement?.id).toBe('search-q');
  });

  it('typing runs a search once the keys pause, without Enter', async () => {
    const shell = installFakeShell({ bitmidi_search: () => bitmidiAnswer([1, 2]) });
    render(SearchPanel, { props: { sources: ['bitmidi'] } });
    vi.useFakeTimers();
    try {
      const input = document.getElementById('search-q') as HTMLInputElement;
      await fireEvent.input(input, { target: { value: 'so' } });
      await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS - 1);
      await fireEvent.input(input, { target: { value: 'song' } });
      await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS - 1);
      expect(shell.calls).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
    } finally {
      vi.useRealTimers();
    }
    await settle();
    expect(shell.calls.map((c) => [c.cmd, c.args.q])).toEqual([['bitmidi_search', 'song']]);
    expect(screen.getAllByRole('option')).toHaveLength(2);
  });

  it('without video import no video search runs and the list says so above the catalogue rows', async () => {
    render(SearchPanel, { props: { youtubeMidiAvailable: false, sources: ['youtube', 'bitmidi'] } });
    await search('song');
    expect(screen.getByText('YouTube results are not available on this device')).toBeTruthy();
    expect(screen.getAllByRole('option').map((r) => r.querySelector('.shell-list-row__title')?.textContent)).toEqual([
      'Song 1',
      'Song 2'
    ]);
  });

  it('a pasted link while video import is unavailable shows a disabled row that opens no dialog', async () => {
    configureSearchServices({
      parseYoutubeUrl: (t) =>
        t === 'https://youtu.be/vid00000001'
          ? { ok: true, videoId: 'vid00000001', canonicalUrl: 'https://www.youtube.com/watch?v=vid00000001' }
          : { ok: false, reason: 'invalid' }
    });
    render(SearchPanel, { props: { youtubeMidiAvailable: false } });
    await search('https://youtu.be/vid00000001');
    const row = screen.getByRole('option') as HTMLButtonElement;
    expect(row.disabled).toBe(true);
    expect(row.getAttribute('aria-disabled')).toBe('true');
    expect(screen.getByText('Not available on this device')).toBeTruthy();
    await fireEvent.click(row);
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a video row opens the convert dialog with its address, and the dialog closes on its close button', async () => {
    const Form = (await import('./fixtures/FakeImportForm.svelte')).default;
    render(SearchPanel, { props: { importForm: Form, sources: ['youtube'] } });
    installFakeShell({ archive_search: () => archiveAnswer([]) });
    await search('song');
    await fireEvent.click(screen.getByRole('option'));
    await settle();
    const dialog = screen.getByRole('dialog', { name: 'Convert YouTube' });
    expect(dialog.querySelector('[data-initial-url]')?.getAttribute('data-initial-url')).toBe(
      'https://www.youtube.com/watch?v=vid00000001'
    );
    await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('video result pictures', () => {
  it("a video without a still, or whose still fails to load, shows the kit's placeholder", async () => {
    const video = (id: string, thumbnailUrl: string) => ({
      id,
      title: `Video ${id}`,
      source: 'youtube' as const,
      canonicalUrl: `https://www.youtube.com/watch?v=${id}`,
      thumbnailUrl
    });
    const { container } = render(SearchResultsList, {
      props: {
        status: 'results',
        idleHint: '',
        results: [video('a', ''), video('b', 'https://i.example/b.jpg'), video('c', 'https://i.example/c.jpg')],
        onSelect: () => {},
        onYoutubeSelect: () => {},
        onLoadMore: () => {}
      }
    });
    const frames = () =>
      [...container.querySelectorAll('.thumb-frame')].map((f) =>
        f.querySelector('img') ? 'img' : f.querySelector('.shell-placeholder svg') ? 'placeholder' : 'empty'
      );
    expect(frames()).toEqual(['placeholder', 'img', 'img']);
    await fireEvent.error(container.querySelectorAll('img')[1]);
    expect(frames()).toEqual(['placeholder', 'img', 'placeholder']);
  });
});
