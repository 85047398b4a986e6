import { describe, expect, it } from 'vitest';
import { messageCatalog } from '../i18n/catalog';
import {
  errorText,
  libraryErrorCode,
  searchErrorCode,
  shownError,
  updateCheckErrorCode,
  updateInstallErrorCode
} from './index';
import { NATIVE_ERROR_RULES, nativeErrorKey } from './shown';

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

describe('native texts on screens', () => {
  it.each([
    [
      'org.freedesktop.DBus.Error.FileNotFound: Failed to connect to socket /run/dbus/system_bus_socket: No such file or directory',
      'midi.error.noSystemBus'
    ],
    ['Could not connect: /run/dbus/system_bus_socket', 'midi.error.noSystemBus'],
    [
      'org.freedesktop.DBus.Error.ServiceUnknown: The name org.bluez was not provided by any .service files',
      'midi.error.noBluez'
    ],
    ['org.bluez.Error.NotReady: Resource Not Ready', 'midi.error.bluetoothOff'],
    ['[connect] org.bluez.Error.Failed: le-connection-abort-by-local', 'midi.error.bleConnect'],
    ['[gatt] Insufficient Authentication — complete OS Bluetooth pairing/bonding if prompted', 'midi.error.pairing'],
    ['MIDI support could not be initialized', 'midi.error.noSequencer'],
    ['MIDI input port not found: Piano:Port 1 24:0', 'midi.error.portGone'],
    ['MIDI output connect failed: busy', 'midi.error.portBusy'],
    ['MIDI send failed: busy', 'midi.error.sendFailed'],
    ['Failed to build output stream: busy', 'app.error.soundOutput'],
    ['forbidden path: /etc/x.mid', 'library.saved.writeError.noPermission'],
    ['failed to write file /root/x.mid: Permission denied (os error 13)', 'library.saved.writeError.noPermission'],
    ['failed to write file /media/cd/x.mid: Read-only file system (os error 30)', 'library.saved.writeError.readOnly'],
    ['failed to write file /mnt/x.mid: No space left on device (os error 28)', 'library.saved.writeError.diskFull'],
    ['failed to write file /gone/x.mid: No such file or directory (os error 2)', 'library.saved.writeError.noFolder'],
    ['something nobody wrote down', null]
  ])('%j → %s', (text, key) => {
    expect(nativeErrorKey(text)).toBe(key);
  });

  it('explains every rule in both languages, the Russian text translated', () => {
    for (const [, key] of NATIVE_ERROR_RULES) {
      expect(messageCatalog.en[key], key).toBeTruthy();
      expect(messageCatalog.ru[key], key).toBeTruthy();
      expect(messageCatalog.ru[key], key).not.toBe(messageCatalog.en[key]);
    }
  });

  it('shows the catalogue text and keeps the raw text for Details, once', () => {
    expect(shownError(new Error('MIDI support could not be initialized'), 'midi.connect.error.listPorts')).toEqual({
      text: messageCatalog.en['midi.error.noSequencer'],
      detail: 'MIDI support could not be initialized'
    });
    expect(shownError(new Error('odd'), 'midi.connect.error.scan')).toEqual({ text: 'Scan failed', detail: 'odd' });
    expect(shownError(undefined, 'midi.connect.error.scan')).toEqual({ text: 'Scan failed', detail: null });
    expect(shownError('Scan failed', 'midi.connect.error.scan')).toEqual({ text: 'Scan failed', detail: null });
  });
});
