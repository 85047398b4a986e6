// The contract is enforced by the type check (svelte-check runs over this file): each
// `@ts-expect-error` below fails the check if a wrong call ever stops being an error.
import { describe, expect, it } from 'vitest';
import { invokeCommand, listen } from './index';

async function typedCalls(): Promise<void> {
  const ports = await invokeCommand('midi_list_ports');
  const direction: 'input' | 'output' | 'both' | undefined = ports[0]?.direction;
  const raw: unknown = await invokeCommand<unknown>('platform_capabilities');
  await invokeCommand('midi_connect', { inputId: 'in', outputId: null });
  await invokeCommand('audio_set_output_device');
  // @ts-expect-error a misspelt command
  await invokeCommand('midi_list_port');
  // @ts-expect-error a required argument missing
  await invokeCommand('audio_note_on', { note: 60 });
  // @ts-expect-error an argument of the wrong type
  await invokeCommand('audio_set_muted', { muted: 'yes' });
  // @ts-expect-error a command with required arguments called without any
  await invokeCommand('library_open_saved');
  // @ts-expect-error an argument no command takes
  await invokeCommand('audio_all_off', { now: true });
  await listen('midi-message', (e) => {
    const note: number = e.payload.note;
    void note;
  });
  // @ts-expect-error an event the native side never emits
  await listen('midi-mesage', () => {});
  void direction;
  void raw;
}

describe('page and native contract', () => {
  it('rejects every typed call outside the shell with the command named', async () => {
    await expect(typedCalls()).rejects.toThrow(/midi_list_ports.*not available outside/);
  });
});
