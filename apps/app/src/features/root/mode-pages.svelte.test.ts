// @vitest-environment jsdom
// The page switch: a view that fails while drawing leaves an error text and a way back.
import { afterEach, describe, expect, it, vi } from 'vitest';
import * as testing from '@testing-library/svelte';
import { setLocale } from '$shared/lib/i18n';
import type { PracticeSession } from '$shared/lib/practice';
import { defaultSettings } from '$shared/lib/settings';
import ModePages from './ModePages.svelte';
import ThrowingView from './test-support/ThrowingView.svelte';
import type { ModePageViews } from './views';

afterEach(() => {
  testing.cleanup();
  setLocale('en');
  vi.restoreAllMocks();
});

function renderPages(mode: 'library' | 'search', views: ModePageViews) {
  const handlers = { setMode: vi.fn(), setLearnSubmode: vi.fn(), onEnterLearnMidi: vi.fn() };
  const view = testing.render(ModePages, {
    props: {
      settings: { ...defaultSettings(), mode },
      session: {} as PracticeSession,
      caps: { usbMidi: false, youtubeMidi: false } as never,
      isMobile: false,
      onChooseLearnHub: vi.fn(),
      onLibraryPicked: vi.fn(),
      onToast: vi.fn(),
      onOpenConnect: vi.fn(),
      onOpenSoundSettings: vi.fn(),
      importRecordedMidi: vi.fn(),
      exportFile: vi.fn(),
      views,
      ...handlers
    }
  });
  return { view, ...handlers };
}

describe('mode pages', () => {
  it.each([
    ['en', 'library', { library: ThrowingView }, 'This view could not be shown.', 'Go to Learn'],
    ['ru', 'search', { search: ThrowingView }, 'Не удалось показать этот экран.', 'Перейти к обучению']
  ] as const)(
    '%s: a failing %s view shows the error text and leads back to Learn',
    async (lang, mode, views, text, back) => {
      vi.spyOn(console, 'error').mockImplementation(() => {});
      vi.spyOn(console, 'warn').mockImplementation(() => {});
      setLocale(lang);
      const { view, setMode, setLearnSubmode, onEnterLearnMidi } = renderPages(mode, views as ModePageViews);
      expect((await view.findByRole('alert')).textContent).toContain(text);
      await testing.fireEvent.click(view.getByRole('button', { name: back }));
      expect(setMode).toHaveBeenCalledWith('learn');
      expect(onEnterLearnMidi).toHaveBeenCalled();
      expect(setLearnSubmode).toHaveBeenCalledWith('midi');
    }
  );
});
