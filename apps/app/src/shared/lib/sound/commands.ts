// The native sound commands, typed. Each answers its fall-back outside the window shell, so the
// pages also run in a plain browser; callers decide which failures matter.
import { invokeCommand, isShellRuntime } from '../shell';

/** One output device of the native sound engine; the system default is "alsa:default". */
export interface AudioOutputDevice {
  id: string;
  name: string;
  isDefault: boolean;
}

/** Opens the native output stream when none runs; false outside the shell. Rejects with the open error. */
export async function audioEnsure(): Promise<boolean> {
  if (!isShellRuntime()) return false;
  return (await invokeCommand<unknown>('audio_ensure')) === true;
}

export async function audioNoteOn(note: number, velocity: number): Promise<void> {
  if (!isShellRuntime()) return;
  await invokeCommand('audio_note_on', { note, velocity });
}

export async function audioNoteOff(note: number): Promise<void> {
  if (!isShellRuntime()) return;
  await invokeCommand('audio_note_off', { note });
}

export async function audioAllOff(): Promise<void> {
  if (!isShellRuntime()) return;
  await invokeCommand('audio_all_off');
}

export async function audioSetVolume(volume: number): Promise<void> {
  if (!isShellRuntime()) return;
  await invokeCommand('audio_set_volume', { volume });
}

export async function audioSetMuted(muted: boolean): Promise<void> {
  if (!isShellRuntime()) return;
  await invokeCommand('audio_set_muted', { muted });
}

export async function audioBlip(): Promise<void> {
  if (!isShellRuntime()) return;
  await invokeCommand('audio_blip');
}

function asDevice(raw: unknown): AudioOutputDevice | null {
  if (!raw || typeof raw !== 'object') return null;
  const { id, name, isDefault } = raw as Record<string, unknown>;
  if (typeof id !== 'string') return null;
  return { id, name: typeof name === 'string' ? name : id, isDefault: isDefault === true };
}

/** The native output devices; an empty list outside the shell. Rejects with the native error. */
export async function audioListOutputDevices(): Promise<AudioOutputDevice[]> {
  if (!isShellRuntime()) return [];
  const answer = await invokeCommand<unknown>('audio_list_output_devices');
  if (!Array.isArray(answer)) return [];
  return answer.map(asDevice).filter((d): d is AudioOutputDevice => d !== null);
}

/** Selects the native output device (null: the system default); nothing outside the shell. */
export async function audioSetOutputDevice(deviceId: string | null): Promise<void> {
  if (!isShellRuntime()) return;
  await invokeCommand('audio_set_output_device', { deviceId });
}
