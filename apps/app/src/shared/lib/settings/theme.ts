// Theme and language resolution for the settings record.
import { invokeCommand, isShellRuntime } from '../shell';
import { THEME_BACKGROUNDS, type LocalePreference, type ThemePreference } from './record';

export type ResolvedTheme = 'light' | 'dark';

export function resolveTheme(preference: ThemePreference | string): ResolvedTheme {
  if (preference === 'light' || preference === 'dark') return preference;
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return 'light';
  try {
    return window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  } catch {
    return 'light';
  }
}

/** The theme preference in a stored settings text, as the page's first paint reads it. */
export function themePreferenceFromStoredRaw(raw: string | null | undefined): ThemePreference {
  if (typeof raw !== 'string' || raw === '') return 'system';
  try {
    const theme = (JSON.parse(raw) as { theme?: unknown } | null)?.theme;
    return theme === 'light' || theme === 'dark' || theme === 'system' ? theme : 'system';
  } catch {
    return 'system';
  }
}

export function syncSystemBars(resolved: ResolvedTheme, preference: ThemePreference | string): void {
  if (!isShellRuntime()) return;
  invokeCommand('set_system_bar_appearance', { light: resolved === 'light', theme: preference }).catch(() => {});
}

export function applyTheme(preference: ThemePreference | string): ResolvedTheme {
  const resolved = resolveTheme(preference);
  if (typeof document !== 'undefined' && document.documentElement) {
    const root = document.documentElement;
    root.setAttribute('data-theme', resolved);
    root.style.colorScheme = resolved;
    root.style.backgroundColor = THEME_BACKGROUNDS[resolved];
  }
  syncSystemBars(resolved, preference);
  return resolved;
}

export function resolveLocale(preference: LocalePreference | string): 'en' | 'ru' {
  if (preference === 'en' || preference === 'ru') return preference;
  const lang =
    typeof navigator !== 'undefined' && typeof navigator.language === 'string' && navigator.language !== ''
      ? navigator.language.toLowerCase()
      : 'en';
  return lang.startsWith('ru') ? 'ru' : 'en';
}
