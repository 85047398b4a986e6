// The rules for changing the mode and the learn submode: what stops, what is saved, what the
// learn navigation hears.
import { translateStatic } from '$shared/lib/i18n';
import type { AppMode, AppSettings, LearnSubmode } from '$shared/lib/settings';

export interface ModeSwitchDeps {
  getSettings: () => AppSettings;
  setSettings: (settings: AppSettings) => void;
  session: { readonly playing: boolean; readonly recording: boolean; pause(): void; discardRecording(): void };
  onModeChanged: (mode: AppMode) => void;
  onToast: (text: string) => void;
}

export function createModeSwitch(deps: ModeSwitchDeps) {
  return {
    setMode(mode: AppMode): void {
      const current = deps.getSettings().mode;
      if (mode === current) return;
      if (current === 'learn' && deps.session.playing) deps.session.pause();
      if (current === 'free' && deps.session.recording) {
        deps.session.discardRecording();
        deps.onToast(translateStatic('free.record.toast.discarded'));
      }
      deps.setSettings({ ...deps.getSettings(), mode });
      deps.onModeChanged(mode);
    },
    setLearnSubmode(submode: LearnSubmode): void {
      const settings = deps.getSettings();
      if (submode === settings.learnSubmode) return;
      if ((submode === 'notes' || submode === 'chords') && deps.session.playing) deps.session.pause();
      deps.setSettings({ ...deps.getSettings(), learnSubmode: submode });
    }
  };
}

export type ModeSwitch = ReturnType<typeof createModeSwitch>;
