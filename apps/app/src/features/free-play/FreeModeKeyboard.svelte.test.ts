// @vitest-environment jsdom
// The free-play screen tells the player when sound failed, in the chosen language, and the text
// opens the sound settings.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { setLocale } from '$shared/lib/i18n';
import FreeModeKeyboard from './FreeModeKeyboard.svelte';

// jsdom has no ResizeObserver; the spectrum measures its width with one.
vi.stubGlobal(
  'ResizeObserver',
  class {
    observe() {}
    unobserve() {}
    disconnect() {}
  }
);

afterEach(() => {
  cleanup();
  setLocale('en');
});

describe('free-play sound state', () => {
  it.each([
    [
      'en',
      { soundFallback: true },
      'Native sound did not start — playing through HTML sound for now. Open Sound settings'
    ],
    [
      'ru',
      { soundFallback: true },
      'Встроенный звук не запустился — пока играет звук HTML. Откройте «Настройки звука»'
    ],
    ['en', { soundBlocked: true, soundFallback: false }, 'Sound blocked — open Sound settings'],
    ['ru', { soundBlocked: true }, 'Звук заблокирован — откройте «Настройки звука»']
  ] as const)('%s %j: says so and opens the sound settings', async (locale, state, text) => {
    setLocale(locale);
    const onOpenSoundSettings = vi.fn();
    render(FreeModeKeyboard, { props: { livePitches: [], connected: true, ...state, onOpenSoundSettings } });
    await fireEvent.click(screen.getByRole('button', { name: text }));
    expect(onOpenSoundSettings).toHaveBeenCalledOnce();
  });

  it('says nothing while sound plays as chosen', () => {
    render(FreeModeKeyboard, { props: { livePitches: [], connected: true } });
    expect(screen.queryByRole('status')).toBeNull();
  });
});
