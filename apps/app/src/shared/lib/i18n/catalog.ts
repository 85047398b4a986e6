import { app } from './texts/app';
import { settings } from './texts/settings';
import { midi } from './texts/midi';
import { library } from '$features/library/texts';
import { search } from '$features/search/texts';
import { learn } from '$features/learn/texts';
import { free } from '$features/free-play/texts';
import { ui } from './texts/ui';
import { feedback } from '$features/feedback/texts';
import type { NamespaceTexts } from './texts/types';

export type Locale = 'en' | 'ru';
export const LOCALES: readonly Locale[] = ['en', 'ru'];
export const FALLBACK_LOCALE: Locale = 'en';

export type MessageMap = Readonly<Record<string, string>>;
export type MessageParams = Readonly<Record<string, string | number>>;

/** Namespaces in the order their maps are joined. */
export const NAMESPACES = ['app', 'settings', 'midi', 'library', 'search', 'learn', 'free', 'ui', 'feedback'] as const;
export type Namespace = (typeof NAMESPACES)[number];

export const namespaceTexts: Readonly<Record<Namespace, NamespaceTexts>> = {
  app,
  settings,
  midi,
  library,
  search,
  learn,
  free,
  ui,
  feedback
};

function buildMap(column: 0 | 1): MessageMap {
  const out: Record<string, string> = {};
  for (const ns of NAMESPACES) {
    for (const [key, pair] of Object.entries(namespaceTexts[ns])) out[key] = pair[column];
  }
  return Object.freeze(out);
}

export const messageCatalog: Readonly<Record<Locale, MessageMap>> = Object.freeze({
  en: buildMap(0),
  ru: buildMap(1)
});

export function isLocale(value: unknown): value is Locale {
  return value === 'en' || value === 'ru';
}

const own = (map: object, key: string) => Object.prototype.hasOwnProperty.call(map, key);

function valueText(value: string | number): string {
  return typeof value === 'number' ? String(value) : value;
}

/** Looks a key up in a locale (English when the locale or the key is missing) and fills its placeholders. */
export function formatMessage(locale: string, key: string, params?: MessageParams): string {
  const map: MessageMap = own(messageCatalog, locale) ? messageCatalog[locale as Locale] : messageCatalog.en;
  let text = own(map, key) ? map[key] : own(messageCatalog.en, key) ? messageCatalog.en[key] : key;
  if (params) {
    for (const [name, value] of Object.entries(params)) {
      text = text.split(`{${name}}`).join(valueText(value));
    }
  }
  return text;
}
