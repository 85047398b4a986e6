import { formatMessage, type Locale, type MessageParams } from './catalog';

// Two copies of the current locale: the reactive one makes views that read it redraw on a change,
// the plain one lets code outside views look texts up without subscribing to anything.
const cell = $state<{ locale: Locale }>({ locale: 'en' });
let plainLocale: Locale = 'en';

/** Sets the locale of both lookups and declares it on the document. */
export function setLocale(locale: Locale): void {
  if (cell.locale !== locale) cell.locale = locale;
  plainLocale = locale;
  if (typeof document !== 'undefined' && document.documentElement.lang !== locale)
    document.documentElement.lang = locale;
}

/** The current locale as views see it (reactive). */
export function currentLocale(): Locale {
  return cell.locale;
}

/** Text lookup for views: re-evaluated when the locale changes. */
export function translate(key: string, params?: MessageParams): string {
  return formatMessage(cell.locale, key, params);
}

/** Text lookup for code outside views; creates no reactive dependency. */
export function translateStatic(key: string, params?: MessageParams): string {
  return formatMessage(plainLocale, key, params);
}

export type Translate = typeof translate;
