import { afterEach, describe, expect, it, vi } from 'vitest';
import { Channel, getAppVersion, invokeCommand, isShellRuntime, listen } from './index';

/** The bridge without the contract's types, for calls that are wrong on purpose. */
const invokeRaw = invokeCommand as unknown as (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
import type { FileSlice } from './bridge';
import { FILE_CHANGED_ERROR, readShellFile, saveDialog, writeFile } from './files';

type Handler = (value: unknown) => void;

/** A stand-in for the shell's injected internals that records every call. */
function installFakeShell(answer: (cmd: string, args: Record<string, unknown>) => unknown) {
  const callbacks = new Map<number, Handler>();
  let nextId = 1;
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const internals = {
    invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      return answer(cmd, args);
    }),
    transformCallback: (fn: Handler) => {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: (id: number) => void callbacks.delete(id),
    platform: 'linux'
  };
  vi.stubGlobal('window', { __KEYLOFT_INTERNALS__: internals });
  return { calls, callbacks, internals };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('outside the shell', () => {
  it('reports no shell and rejects commands with a clear error', async () => {
    expect(isShellRuntime()).toBe(false);
    await expect(invokeCommand('audio_ensure')).rejects.toThrow(/audio_ensure.*not available outside/);
  });

  it('falls back quietly for version, events and the save dialog', async () => {
    expect(await getAppVersion()).toBe('—');
    const unlisten = await listen('midi-message', () => {});
    expect(() => unlisten()).not.toThrow();
    expect(await saveDialog({ defaultPath: '/home/u/song.mid' })).toBe('song.mid');
    await expect(writeFile('song.mid', new Uint8Array([1]))).rejects.toThrow(/desktop app or a browser/);
  });
});

describe('inside the shell', () => {
  it('passes commands and arguments through and rejects with the error text', async () => {
    const { calls } = installFakeShell((cmd) => {
      if (cmd === 'bad') throw 'MIDI output not connected';
      return { ok: cmd };
    });
    expect(isShellRuntime()).toBe(true);
    expect(await invokeRaw('midi_send', { data: [144, 60, 100] })).toEqual({ ok: 'midi_send' });
    expect(calls[0]).toEqual({ cmd: 'midi_send', args: { data: [144, 60, 100] } });
    await expect(invokeRaw('bad')).rejects.toBe('MIDI output not connected');
  });

  it('reads the version and never throws when the command fails', async () => {
    installFakeShell((cmd) => (cmd === 'plugin:app|version' ? '0.8.42' : null));
    expect(await getAppVersion()).toBe('0.8.42');
    installFakeShell(() => {
      throw 'not allowed';
    });
    expect(await getAppVersion()).toBe('—');
    installFakeShell(() => 42);
    expect(await getAppVersion()).toBe('—');
  });

  it('listens through the event plug-in and unlistens once', async () => {
    const { calls, callbacks } = installFakeShell((cmd) => (cmd === 'plugin:event|listen' ? 7 : null));
    const seen: unknown[] = [];
    const unlisten = await listen('update-download-progress', (e) => seen.push(e.payload));
    const listenCall = calls[0];
    expect(listenCall.cmd).toBe('plugin:event|listen');
    expect(listenCall.args).toMatchObject({ event: 'update-download-progress', target: { kind: 'Any' } });
    callbacks.get(listenCall.args.handler as number)!({ event: 'update-download-progress', id: 7, payload: 3 });
    expect(seen).toEqual([3]);
    unlisten();
    unlisten();
    const unlistens = calls.filter((c) => c.cmd === 'plugin:event|unlisten');
    expect(unlistens).toEqual([
      { cmd: 'plugin:event|unlisten', args: { event: 'update-download-progress', eventId: 7 } }
    ]);
    expect(callbacks.has(listenCall.args.handler as number)).toBe(false);
  });

  it('delivers channel messages in index order, once each, and sends the channel as its text', async () => {
    const { calls, callbacks } = installFakeShell(() => null);
    const got: string[] = [];
    const channel = new Channel<string>();
    channel.onmessage = (m) => got.push(m);
    await invokeRaw('plugin:wendle|scan', { onEvent: channel, nested: { list: [channel] } });
    expect(calls[0].args).toEqual({
      onEvent: `__CHANNEL__:${channel.id}`,
      nested: { list: [`__CHANNEL__:${channel.id}`] }
    });
    const send = callbacks.get(channel.id)!;
    send({ index: 2, message: 'c' });
    send({ index: 0, message: 'a' });
    expect(got).toEqual(['a']);
    send({ index: 1, message: 'b' });
    send({ index: 1, message: 'b again' });
    send('garbage');
    send({ index: 3, message: 'd' });
    expect(got).toEqual(['a', 'b', 'c', 'd']);
    expect(JSON.stringify({ c: channel })).toBe(`{"c":"__CHANNEL__:${channel.id}"}`);
  });

  it('still hands on the waiting channel messages when the handler throws on one', () => {
    const { callbacks } = installFakeShell(() => null);
    const got: string[] = [];
    const channel = new Channel<string>((m) => {
      got.push(m);
      if (m === 'a') throw new Error('handler failed');
    });
    const send = callbacks.get(channel.id)!;
    send({ index: 1, message: 'b' });
    send({ index: 2, message: 'c' });
    expect(() => send({ index: 0, message: 'a' })).toThrow('handler failed');
    expect(got).toEqual(['a', 'b', 'c']);
    send({ index: 3, message: 'd' });
    expect(got).toEqual(['a', 'b', 'c', 'd']);
  });

  it('saves through the dialog and file plug-ins with base64 contents', async () => {
    const { calls } = installFakeShell((cmd) => (cmd === 'plugin:dialog|save' ? '/home/u/out.mid' : null));
    const path = await saveDialog({ defaultPath: 'out.mid', filters: [{ name: 'MIDI', extensions: ['mid'] }] });
    expect(path).toBe('/home/u/out.mid');
    await writeFile(path!, new Uint8Array([77, 84, 104, 100]));
    await writeFile('updates/k.deb', new Uint8Array(70000).fill(255), { baseDir: 'appCache' });
    expect(calls).toEqual([
      {
        cmd: 'plugin:dialog|save',
        args: { options: { defaultPath: 'out.mid', filters: [{ name: 'MIDI', extensions: ['mid'] }] } }
      },
      { cmd: 'plugin:fs|write_file', args: { path: '/home/u/out.mid', contents: 'TVRoZA==' } },
      {
        cmd: 'plugin:fs|write_file',
        args: {
          path: 'updates/k.deb',
          baseDir: 'appCache',
          contents: Buffer.from(new Uint8Array(70000).fill(255)).toString('base64')
        }
      }
    ]);
  });

  it('reads a cancelled save dialog as null', async () => {
    installFakeShell(() => null);
    expect(await saveDialog({})).toBeNull();
  });
});

describe('reading a native file', () => {
  /**
   * The route as the shell answers a Range "bytes=offset-": at most `slice` bytes as a 206 with
   * Content-Range and the file's tag, 416 past the end. `between` may change the files after
   * each answer.
   */
  function installFileRoute(files: Map<string, { bytes: Uint8Array; tag: string }>, slice: number) {
    const fake = installFakeShell(() => {
      throw new Error('no command expected');
    });
    const asked: Array<[string, number]> = [];
    const fetchFileSlice = vi.fn(async (path: string, offset: number) => {
      asked.push([path, offset]);
      const file = files.get(path);
      if (!file) throw 'youtube:failed';
      const size = file.bytes.length;
      if (offset >= size) return { status: 416, range: `bytes */${size}`, tag: file.tag, bytes: new ArrayBuffer(0) };
      const part = file.bytes.slice(offset, Math.min(size, offset + slice));
      const range = `bytes ${offset}-${offset + part.length - 1}/${size}`;
      return { status: 206, range, tag: file.tag, bytes: part.buffer };
    });
    Object.assign(fake.internals, { fetchFileSlice });
    return { fake, asked };
  }

  const pattern = (n: number) => Uint8Array.from({ length: n }, (_, i) => (i * 7) & 0xff);

  it('reads the file route one slice at a time, the name encoded, into a buffer of its own', async () => {
    const files = new Map([
      ['/__keyloft__/file/amt-engine/transkun/freq2mels.f32', { bytes: pattern(10), tag: '"a"' }],
      ['/__keyloft__/file/youtube-audio/a%2Fb%20c%3F', { bytes: pattern(3), tag: '"b"' }],
      ['/__keyloft__/file/youtube-audio/empty', { bytes: new Uint8Array(0), tag: '"c"' }]
    ]);
    const { fake, asked } = installFileRoute(files, 4);
    const bytes = await readShellFile('amt_engine_read_transkun_file', 'freq2mels.f32');
    expect([...bytes]).toEqual([...pattern(10)]);
    expect(bytes.byteOffset).toBe(0);
    expect([...(await readShellFile('youtube_read_audio', 'a/b c?'))]).toEqual([...pattern(3)]);
    expect((await readShellFile('youtube_read_audio', 'empty')).length).toBe(0);
    await expect(readShellFile('youtube_read_audio', 'missing')).rejects.toBe('youtube:failed');
    expect(asked).toEqual([
      ['/__keyloft__/file/amt-engine/transkun/freq2mels.f32', 0],
      ['/__keyloft__/file/amt-engine/transkun/freq2mels.f32', 4],
      ['/__keyloft__/file/amt-engine/transkun/freq2mels.f32', 8],
      ['/__keyloft__/file/youtube-audio/a%2Fb%20c%3F', 0],
      ['/__keyloft__/file/youtube-audio/empty', 0],
      ['/__keyloft__/file/youtube-audio/missing', 0]
    ]);
    expect(fake.calls).toEqual([]);
  });

  it('fails a read whose file changes, shrinks or is answered out of order between slices', async () => {
    const path = '/__keyloft__/file/youtube-audio/v1';
    const cases: Array<[string, (slice: FileSlice) => FileSlice]> = [
      ['shrunk', (s) => (s.range.startsWith('bytes 4-') ? { ...s, status: 416, range: 'bytes */4' } : s)],
      ['grown', (s) => (s.range.startsWith('bytes 4-') ? { ...s, range: s.range.replace('/10', '/12') } : s)],
      ['replaced', (s) => (s.range.startsWith('bytes 4-') ? { ...s, tag: '"other"' } : s)],
      ['out of order', (s) => (s.range.startsWith('bytes 4-') ? { ...s, range: 'bytes 5-8/10' } : s)],
      ['short body', (s) => (s.range.startsWith('bytes 4-') ? { ...s, bytes: s.bytes.slice(1) } : s)],
      ['past the end', (s) => ({ ...s, range: s.range.replace('/10', '/6') })],
      ['no range', (s) => (s.range.startsWith('bytes 4-') ? { ...s, range: '' } : s)],
      ['whole after a slice', (s) => (s.range.startsWith('bytes 4-') ? { ...s, status: 200 } : s)]
    ];
    for (const [name, change] of cases) {
      const { fake } = installFileRoute(new Map([[path, { bytes: pattern(10), tag: '"a"' }]]), 4);
      const served = fake.internals as unknown as { fetchFileSlice: (p: string, o: number) => Promise<FileSlice> };
      const honest = served.fetchFileSlice;
      served.fetchFileSlice = async (p, o) => change(await honest(p, o));
      await expect(readShellFile('youtube_read_audio', 'v1'), name).rejects.toThrow(FILE_CHANGED_ERROR);
    }
  });

  it('takes a whole answer from a route that ignores ranges', async () => {
    const fake = installFakeShell(() => null);
    const whole = pattern(9);
    Object.assign(fake.internals, {
      fetchFileSlice: async () => ({ status: 200, range: '', tag: '', bytes: whole.slice().buffer })
    });
    expect([...(await readShellFile('youtube_read_audio', 'v1'))]).toEqual([...whole]);
  });

  it('asks the command of a shell without file routes, with the same error text', async () => {
    const fake = installFakeShell((cmd, args) => {
      if (args.videoId === 'gone') throw 'youtube:failed';
      return cmd === 'youtube_read_audio' ? { base64: 'UklGRg==', videoId: args.videoId } : { base64: 'AAE=' };
    });
    expect([...(await readShellFile('youtube_read_audio', 'v1'))]).toEqual([82, 73, 70, 70]);
    expect([...(await readShellFile('amt_engine_read_transkun_file', 'params.json'))]).toEqual([0, 1]);
    await expect(readShellFile('youtube_read_audio', 'gone')).rejects.toBe('youtube:failed');
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['youtube_read_audio', { videoId: 'v1' }],
      ['amt_engine_read_transkun_file', { name: 'params.json' }],
      ['youtube_read_audio', { videoId: 'gone' }]
    ]);
  });

  it('rejects outside the shell', async () => {
    await expect(readShellFile('youtube_read_audio', 'v1')).rejects.toThrow(
      /youtube_read_audio.*not available outside/
    );
  });
});
