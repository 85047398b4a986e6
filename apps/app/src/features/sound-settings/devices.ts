// The native output devices, as the sound engine lists them.
import { invokeCommand, isShellRuntime } from '$shared/lib/shell';

export interface AudioOutputDevice {
  id: string;
  name: string;
  isDefault: boolean;
}

/** Outside the shell, or when the command fails: no devices. */
export async function listAudioOutputDevices(): Promise<AudioOutputDevice[]> {
  if (!isShellRuntime()) return [];
  try {
    const answer = await invokeCommand<unknown>('audio_list_output_devices');
    return Array.isArray(answer) ? (answer as AudioOutputDevice[]) : [];
  } catch {
    return [];
  }
}
