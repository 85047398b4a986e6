import { describe, expect, it } from 'vitest';
import { errorText, libraryErrorCode, searchErrorCode, updateCheckErrorCode, updateInstallErrorCode } from './index';

describe('classifying native error texts', () => {
  it.each([
    ['Internet Archive request timed out', 'network'],
    ['BitMidi is temporarily unavailable', 'upstream'],
    ['Internet Archive HTTP 503', 'upstream'],
    ['Enter a search query', 'bad_request'],
    ['', 'search:ipc'],
    ['metadata error: invalid json', 'upstream'],
    ['something odd', 'search:ipc']
  ])('search failure %j is %s', (text, code) => {
    expect(searchErrorCode(new Error(text))).toBe(code);
  });

  it.each([
    ['Saved MIDI not found', 'song:missing'],
    ['Saved MIDI read failed: EACCES', 'library:io'],
    ['Missing library item id', 'bad_request'],
    ['Archive metadata HTTP 500', 'http_error'],
    ['Invalid MIDI base64: bad char', 'song:not_midi'],
    ['Archive metadata error: reset', 'network'],
    ['Archive metadata error: invalid json', 'upstream'],
    ['', 'song:open'],
    ['disk is weird', 'song:open']
  ])('library failure %j is %s', (text, code) => {
    expect(libraryErrorCode(text, 'song:open')).toBe(code);
  });

  it('takes the text of strings and error objects only', () => {
    expect(errorText('  x ')).toBe('x');
    expect(errorText(new Error(' y '))).toBe('y');
    expect(errorText({ message: 'z' })).toBe('z');
    expect(errorText(42)).toBe('');
  });
});

describe('update reasons', () => {
  it.each([
    ['noLeaf', null, 'update:install'],
    ['cancelled', 'update:check', null],
    ['network', 'network', 'network'],
    ['parse', 'update:parse', 'update:install'],
    ['unknown', 'update:version', 'update:install'],
    ['hash', 'update:check', 'update:hash'],
    ['unsupported', 'update:check', 'update:unsupported'],
    ['error', 'update:check', 'update:install'],
    [null, 'update:check', 'update:install']
  ])('%s → check %s, install %s', (reason, check, install) => {
    expect(updateCheckErrorCode(reason)).toBe(check);
    expect(updateInstallErrorCode(reason)).toBe(install);
  });
});
