import { describe, expect, it } from 'vitest';
import { namedOutputDevices } from './device-names';

const dev = (pcm: string, description: string) => ({ id: `alsa:${pcm}`, name: description, isDefault: false });

describe('output device names', () => {
  it("shows the first description line, the card without one, and tells a card's devices apart", () => {
    const names = namedOutputDevices([
      dev('default', 'Playback/recording through the PulseAudio sound server'),
      dev('sysdefault:CARD=PCH', 'HDA Intel PCH, ALC892 Analog\nDefault Audio Device'),
      dev('front:CARD=PCH,DEV=0', 'HDA Intel PCH, ALC892 Analog\nFront output / input'),
      dev('hdmi:CARD=PCH,DEV=0', 'HDA Intel PCH, HDMI 0\nHDMI Audio Output'),
      dev('hw:CARD=USB,DEV=0', 'hw:CARD=USB,DEV=0'),
      dev('jack', 'JACK Audio Connection Kit (playback)'),
      dev('plughw:CARD=X,DEV=0', 'X\nSame'),
      dev('hw:CARD=X,DEV=0', 'X\nSame')
    ]).map((d) => d.name);
    expect(names).toEqual([
      'Playback/recording through the PulseAudio sound server',
      'HDA Intel PCH, ALC892 Analog — Default Audio Device',
      'HDA Intel PCH, ALC892 Analog — Front output / input',
      'HDA Intel PCH, HDMI 0',
      'USB',
      'JACK Audio Connection Kit',
      'X — Same (plughw:CARD=X,DEV=0)',
      'X — Same (hw:CARD=X,DEV=0)'
    ]);
  });
});
