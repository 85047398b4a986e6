// What the root uses until the library services are joined in: the recorded take's import, and
// the export of a take whose store failed. Both stay behind the shell check.
import { parseMidiPiece, type Piece } from '$shared/lib/music';
import { bytesToBase64, invokeCommand, isShellRuntime, saveDialog, writeFile } from '$shared/lib/shell';

function base64Bytes(text: string): Uint8Array {
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

export async function importRecordedMidiDirect(
  midiBytes: Uint8Array,
  id: string,
  title: string
): Promise<{ piece: Piece; fileName: string }> {
  if (!isShellRuntime()) throw new Error('song:import');
  const payload = await invokeCommand('library_import_recorded_midi', { id, title, base64: bytesToBase64(midiBytes) });
  if (!payload || typeof payload.base64 !== 'string' || typeof payload.fileName !== 'string') {
    throw new Error('song:import');
  }
  return { piece: parseMidiPiece(base64Bytes(payload.base64)), fileName: payload.fileName };
}

/** Asks where to write the file and writes it; false when the user cancelled. */
export async function exportMidiFile(fileName: string, bytes: Uint8Array): Promise<boolean> {
  const path = await saveDialog({ defaultPath: fileName, filters: [{ name: 'MIDI', extensions: ['mid'] }] });
  if (path === null) return false;
  await writeFile(path, bytes);
  return true;
}
