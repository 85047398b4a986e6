// Output devices under the names a person knows them by. ALSA describes a device in one or more
// lines ("HDA Intel PCH, ALC892 Analog" then "Front output / input"): the first names the card
// and is what the list shows; several devices of one card share it, so those get their second
// line too. A device without a description is named by its card ("hw:CARD=USB,DEV=0": "USB").
import type { AudioOutputDevice } from './commands';

const ALSA_PREFIX = 'alsa:';
const PLAYBACK_SUFFIX = /\s*\(playback\)$/i;

function pcmName(id: string): string {
  return id.startsWith(ALSA_PREFIX) ? id.slice(ALSA_PREFIX.length) : id;
}

function descriptionLines(device: AudioOutputDevice): string[] {
  const pcm = pcmName(device.id);
  return device.name
    .split(/\r?\n/)
    .map((line) => line.trim().replace(PLAYBACK_SUFFIX, ''))
    .filter((line) => line !== '' && line !== pcm);
}

function cardName(pcm: string): string {
  return /(?:^|[:,])CARD=([^,]+)/.exec(pcm)?.[1] ?? pcm;
}

/** The devices, each named by its description's first line (or its card); shared names made distinct. */
export function namedOutputDevices(devices: readonly AudioOutputDevice[]): AudioOutputDevice[] {
  const lines = devices.map((d) => {
    const own = descriptionLines(d);
    return own.length > 0 ? own : [cardName(pcmName(d.id))];
  });
  const count = (names: string[]) => {
    const seen = new Map<string, number>();
    for (const n of names) seen.set(n, (seen.get(n) ?? 0) + 1);
    return seen;
  };
  const firsts = lines.map((l) => l[0]);
  const firstCount = count(firsts);
  const names = lines.map((l) => (firstCount.get(l[0])! > 1 && l[1] ? `${l[0]} — ${l[1]}` : l[0]));
  // Still alike (the same two lines): the ALSA name tells them apart.
  const nameCount = count(names);
  return devices.map((d, i) => ({
    ...d,
    name: nameCount.get(names[i])! > 1 ? `${names[i]} (${pcmName(d.id)})` : names[i]
  }));
}
