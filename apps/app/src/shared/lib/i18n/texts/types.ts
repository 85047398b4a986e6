/** One message: its English text and its Russian text, kept side by side so neither can be forgotten. */
export type TextPair = readonly [en: string, ru: string];
export type NamespaceTexts = Readonly<Record<string, TextPair>>;
