// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { cleanup, render } from '@testing-library/svelte';
import { setLocale } from '$shared/lib/i18n';
import YoutubeImportForm from './YoutubeImportForm.svelte';
import { resetYoutubeJobsForTests } from './job';
import { fakeVideoShell, type FakeVideoShell } from './test-support/video-shell';

let shell: FakeVideoShell;

beforeEach(() => {
  resetYoutubeJobsForTests();
  shell = fakeVideoShell();
  (window as Window).__KEYLOFT_INTERNALS__ = shell.window.__KEYLOFT_INTERNALS__;
});
afterEach(() => {
  cleanup();
  delete (window as Window).__KEYLOFT_INTERNALS__;
  setLocale('en');
});

const q = (sel: string) => document.querySelector(sel) as HTMLElement | null;
const until = (cond: () => boolean) =>
  vi.waitFor(() => {
    flushSync();
    if (!cond()) throw new Error('not yet');
  });

describe('video import form', () => {
  it('shows the link field, the hint and a labelled section in both languages', () => {
    render(YoutubeImportForm, { props: { onOpened: () => {}, initialUrl: 'https://youtu.be/dQw4w9WgXcQ' } });
    const section = q('section.youtube.youtube--standalone')!;
    expect(section.getAttribute('aria-label')).toBe('YouTube to MIDI');
    const input = q('#youtube-convert-url') as HTMLInputElement;
    expect(input.value).toBe('https://youtu.be/dQw4w9WgXcQ');
    expect([input.type, input.inputMode, input.autocomplete]).toEqual(['url', 'url', 'off']);
    expect(q('label[for="youtube-convert-url"]')?.textContent).toBe('YouTube URL');
    expect(q('.youtube-hint')?.textContent?.trim()).toBe(
      'Solo / tutorial piano works best — approximate. Engine: Settings → Search.'
    );
    setLocale('ru');
    flushSync();
    expect(section.getAttribute('aria-label')).toBe('YouTube в MIDI');
    expect(q('form.youtube-form button[type="submit"]')?.textContent?.trim()).toBe('Конвертировать');
  });

  it('runs a job with a status line, a bar and cancel, and shows errors with retry where it can help', async () => {
    const { component } = render(YoutubeImportForm, { props: { onOpened: () => {}, showUrlField: false } });
    expect(q('.youtube-form')).toBeNull();
    expect(q('.youtube-hint')?.textContent?.trim()).toBe('Solo / tutorial piano works best — result is approximate.');
    // Without a link field the search pages start the job through the form's operation.
    const form = component as unknown as { startConvert(url: string, id: string): boolean };
    expect(form.startConvert('https://www.youtube.com/watch?v=aaaaaaaaaaa', 'aaaaaaaaaaa')).toBe(true);
    expect(form.startConvert('https://www.youtube.com/watch?v=aaaaaaaaaaa', 'aaaaaaaaaaa')).toBe(false);
    await until(() => shell.isWaiting('youtube_read_midi'));
    shell.resolve('youtube_read_midi', null);
    await until(() => shell.isWaiting('youtube_fetch_audio'));
    shell.emit('youtube-fetch-progress', { videoId: 'aaaaaaaaaaa', stage: 'download', progress: 0.4 });
    flushSync();
    expect(q('.youtube-progress [role="status"]')?.textContent).toBe('Downloading audio… 40%');
    const bar = q('.youtube-progress progress') as HTMLProgressElement;
    expect([bar.value, bar.getAttribute('aria-label')]).toEqual([0.4, 'Downloading audio… 40%']);
    shell.emit('youtube-fetch-progress', { videoId: 'aaaaaaaaaaa', stage: 'probe', progress: null });
    flushSync();
    expect(q('.youtube-progress progress')?.hasAttribute('value')).toBe(false);
    expect(q('.youtube-controls')?.textContent?.trim()).toBe('Cancel');
    shell.reject('youtube_fetch_audio', 'youtube:network');
    await until(() => q('.youtube-controls')?.textContent?.trim() === 'Retry');
    expect(q('section.youtube [role="alert"]')?.textContent?.trim()).toBe('Network error while contacting YouTube');
    expect(q('section.youtube details pre')?.textContent).toBe('youtube:network');
    expect(q('.youtube-progress')).toBeNull();

    // Missing tools end the same way every time: the message says what installs them, no Retry.
    (q('.youtube-controls button') as HTMLButtonElement).click();
    await until(() => shell.isWaiting('youtube_read_midi'));
    shell.resolve('youtube_read_midi', null);
    await until(() => shell.isWaiting('youtube_fetch_audio'));
    shell.reject('youtube_fetch_audio', 'youtube:tools');
    await until(() => q('section.youtube [role="alert"]') !== null);
    expect(q('section.youtube [role="alert"]')?.textContent).toContain('/usr/lib/keyloft/fetch-video-tools');
    expect(q('.youtube-controls')).toBeNull();
  });

  it('shows only an error when video import is unavailable', () => {
    const { component } = render(YoutubeImportForm, { props: { onOpened: () => {}, youtubeMidiAvailable: false } });
    expect(q('section.youtube')).toBeNull();
    (component as unknown as { setPlatformUnavailable(): void }).setPlatformUnavailable();
    flushSync();
    expect(document.body.textContent).toContain('YouTube to MIDI is not available on this device');
  });
});
