// The script that paints the stored theme before anything else of the page has loaded, so the
// first frame is never light on a dark theme or dark on a light one, and declares the stored
// language on the document (screen readers and hyphenation read it from the start). It runs
// inline, first in the document's head, and only reads storage; it must agree with
// `themePreferenceFromStoredRaw`, `resolveTheme` and `resolveLocale`, and its colours with the
// stylesheet's --bg of each theme.
import { THEME_BACKGROUNDS } from './record';
import { LEGACY_SETTINGS_STORAGE_KEY, SETTINGS_STORAGE_KEY } from './persist';

export const themeBootScript = `(function () {
  var pref = 'system';
  var locale = 'system';
  try {
    var raw = localStorage.getItem(${JSON.stringify(SETTINGS_STORAGE_KEY)});
    if (!raw) raw = localStorage.getItem(${JSON.stringify(LEGACY_SETTINGS_STORAGE_KEY)});
    if (raw) {
      var stored = JSON.parse(raw);
      var theme = stored && stored.theme;
      if (theme === 'light' || theme === 'dark' || theme === 'system') pref = theme;
      if (stored && (stored.locale === 'en' || stored.locale === 'ru')) locale = stored.locale;
    }
  } catch (e) {
    pref = 'system';
  }
  if (locale === 'system') {
    try {
      locale = String(window.navigator.language || 'en').toLowerCase().indexOf('ru') === 0 ? 'ru' : 'en';
    } catch (e) {
      locale = 'en';
    }
  }
  var resolved = pref;
  if (pref === 'system') {
    try {
      resolved = window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
    } catch (e) {
      resolved = 'light';
    }
  }
  var root = document.documentElement;
  root.setAttribute('lang', locale);
  root.setAttribute('data-theme', resolved);
  root.style.colorScheme = resolved;
  root.style.backgroundColor = resolved === 'dark' ? ${JSON.stringify(THEME_BACKGROUNDS.dark)} : ${JSON.stringify(THEME_BACKGROUNDS.light)};
})();`;

/** The placeholder in the page document that the build replaces with the script. */
export const THEME_BOOT_PLACEHOLDER = '%keyloft.themeBoot%';
