// What a screen shows for a failure: a catalogue text that says what happened and what to do,
// and the raw text behind it, which goes to the debug log and into a "Details" disclosure.
// Native error texts are English sentences of the native side or of the system (D-Bus, ALSA,
// the network); they are matched here by their words and never shown as the message itself.
import { debugLog } from '../debug';
import { translateStatic } from '../i18n';
import { errorText } from './text';

export interface ShownError {
  /** The catalogue text, in the language of the moment it was built. */
  readonly text: string;
  /** The raw text behind it, or null when there is none to add. */
  readonly detail: string | null;
}

/** A thrown failure that carries what to show: its message is the catalogue text. */
export class ShownFailure extends Error {
  constructor(readonly shown: ShownError) {
    super(shown.text);
    this.name = 'ShownFailure';
  }
}

/** Words of a native text (lower case, any one matches) → the catalogue key that explains it. */
export const NATIVE_ERROR_RULES: ReadonlyArray<readonly [words: readonly string[], key: string]> = Object.freeze([
  // Bluetooth through D-Bus: no system bus, no BlueZ on it, the adapter off or missing.
  [
    ['org.freedesktop.dbus.error.filenotfound', 'system_bus_socket', 'org.freedesktop.dbus.error.noserver'],
    'midi.error.noSystemBus'
  ],
  [['org.freedesktop.dbus.error.serviceunknown', 'org.bluez was not provided'], 'midi.error.noBluez'],
  [['org.bluez.error.notready', 'no bluetooth adapter', 'no adapter'], 'midi.error.bluetoothOff'],
  [['bond', 'pairing', 'not paired', 'encrypt', 'authentication', 'insufficient'], 'midi.error.pairing'],
  [['[connect]', '[subscribe]', '[gatt]'], 'midi.error.bleConnect'],
  // Wired MIDI through the ALSA sequencer.
  [['midi support could not be initialized'], 'midi.error.noSequencer'],
  [['midi input port not found', 'midi output port not found'], 'midi.error.portGone'],
  [['midi input connect failed', 'midi output connect failed'], 'midi.error.portBusy'],
  [['midi send failed'], 'midi.error.sendFailed'],
  // Sound output.
  [
    [
      'failed to list output devices',
      'failed to get default output config',
      'unsupported sample format',
      'failed to build output stream',
      'failed to start output stream',
      'audio library failed fatally'
    ],
    'app.error.soundOutput'
  ],
  // Writing a file where the user chose: the file plug-in's refusal, or the system's words.
  [
    ['forbidden path:', 'permission denied (os error 13)', 'operation not permitted (os error 1)'],
    'library.saved.writeError.noPermission'
  ],
  [['read-only file system (os error 30)'], 'library.saved.writeError.readOnly'],
  [
    ['no space left on device (os error 28)', 'disk quota exceeded (os error 122)'],
    'library.saved.writeError.diskFull'
  ],
  [['no such file or directory (os error 2)', 'not a directory (os error 20)'], 'library.saved.writeError.noFolder']
]);

/** The catalogue key that explains a native text, or null when its words are not known. */
export function nativeErrorKey(text: string): string | null {
  const lower = text.toLowerCase();
  for (const [words, key] of NATIVE_ERROR_RULES) if (words.some((w) => lower.includes(w))) return key;
  return null;
}

/** The raw text of a failure for the Details disclosure; null when it says nothing beyond `shown`. */
function detailOf(raw: string, shown: string): string | null {
  return raw === '' || raw === shown ? null : raw;
}

/**
 * What to show for a failure: the catalogue text of its native words when they are known, else
 * the caller's own catalogue text; the raw text goes to the debug log and the details.
 */
export function shownError(error: unknown, fallbackKey: string): ShownError {
  if (error instanceof ShownFailure) return error.shown;
  const raw = errorText(error);
  const key = nativeErrorKey(raw) ?? fallbackKey;
  const text = translateStatic(key);
  if (raw !== '') debugLog('error', key, raw);
  return { text, detail: detailOf(raw, text) };
}

/** A shown error whose text the caller has built; the raw texts go to the details and the debug log. */
export function shownErrorText(text: string, raw: readonly string[]): ShownError {
  const detail = raw.filter((r) => r !== '').join('\n');
  if (detail !== '') debugLog('error', text, detail);
  return { text, detail: detailOf(detail, text) };
}
