// Every native error text (listed by the native build in
// native-error-texts.json) through the pages' classifier: a rewording on
// either side fails here. The test command builds the native side first and
// sets KEYLOFT_NATIVE_ERROR_TEXTS; a pages-only run without a native build skips.
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { libraryErrorCode } from './index';
import { nativeErrorKey } from './shown';
import { errorCodeFromMessage } from '@keyloft/api-client';

type NativeText = { classifier: 'library' | 'report'; text: string; code: string | null };

const file =
  process.env.KEYLOFT_NATIVE_ERROR_TEXTS ??
  fileURLToPath(new URL('../../../../native/build/native-error-texts.json', import.meta.url));
const required = process.env.KEYLOFT_NATIVE_ERROR_TEXTS !== undefined;
const texts: NativeText[] = existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : [];

describe.skipIf(!required && texts.length === 0)('native error texts', () => {
  it('are listed', () => {
    expect(texts.length).toBeGreaterThan(0);
  });
  // The device texts a screen can show (all but the argument and state errors of a wrong call)
  // are explained by a catalogue text.
  it.each(
    texts
      .filter((t) => t.classifier === 'report' && t.code === null && !t.text.includes('command'))
      .map((t) => [t.text])
  )('%j has a catalogue text', (text) => {
    expect(nativeErrorKey(text)).not.toBeNull();
  });
  it.each(texts.map((t) => [t.text, t.classifier, t.code] as const))('%j (%s) is %s', (text, classifier, code) => {
    const got = classifier === 'library' ? libraryErrorCode(text, 'song:open') : errorCodeFromMessage(text);
    expect(got).toBe(code);
  });
});
