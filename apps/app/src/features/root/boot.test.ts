import { describe, expect, it } from 'vitest';
import { EARLY_PIECE_GLOBAL, startupPieceBootScript, STARTUP_PIECE_URL } from './boot';

type Early = { ok: boolean; status: number; arrayBuffer(): Promise<ArrayBuffer> };

/** Runs the boot script against a fake fetch; resolves to what it left for the start-up. */
function boot(fetch: (url: string) => Promise<unknown>) {
  const asked: string[] = [];
  const window: Record<string, Promise<Early> | undefined> = {};
  new Function('fetch', 'window', startupPieceBootScript)((url: string) => {
    asked.push(url);
    return fetch(url);
  }, window);
  return { asked, request: window[EARLY_PIECE_GLOBAL] };
}

const response = (status: number, bytes: number[]) => ({
  ok: status >= 200 && status < 300,
  status,
  arrayBuffer: async () => new Uint8Array(bytes).buffer
});

describe('demo piece boot script', () => {
  it.each([
    ['a found piece', 200, [0x4d, 0x54, 0x68, 0x64]],
    ['a missing one keeps its status for the error text', 404, [0x6e, 0x6f]]
  ])('%s: asks once and hands over the status and the bytes already read', async (_, status, bytes) => {
    const { asked, request } = boot(async () => response(status, bytes));
    expect(asked).toEqual([STARTUP_PIECE_URL]);
    const early = await request!;
    expect({ ok: early.ok, status: early.status }).toEqual({ ok: status === 200, status });
    expect([...new Uint8Array(await early.arrayBuffer())]).toEqual(bytes);
  });

  it('a failed request stays a rejection for the start-up to report, and no script error stops the page', async () => {
    const { request } = boot(() => Promise.reject(new TypeError('Load failed')));
    await expect(request!).rejects.toThrow('Load failed');
    // A document without fetch: the script does nothing and the start-up asks itself.
    expect(() => new Function('window', startupPieceBootScript)({})).not.toThrow();
  });
});
