import { gzipSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { AMT_ENGINE_ERROR } from './engine-error';
import { ORT_WASM_PATHS, fetchOrtWasm } from './onnx-runtime';

// A WebAssembly header and a body long enough to come in several inflated chunks.
const wasm = new Uint8Array(200_000);
wasm.set([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00]);
for (let i = 8; i < wasm.length; i++) wasm[i] = (i * 31) % 251;
const gzipped = new Uint8Array(gzipSync(wasm));

function serving(body: Uint8Array<ArrayBuffer> | null, status = 200): { fetcher: typeof fetch; asked: string[] } {
  const asked: string[] = [];
  const fetcher = (async (url: string) => {
    asked.push(url);
    return new Response(body, { status });
  }) as typeof fetch;
  return { fetcher, asked };
}

describe('fetchOrtWasm', () => {
  it('inflates the gzipped runtime it asks for', async () => {
    const { fetcher, asked } = serving(gzipped);
    const bytes = await fetchOrtWasm(fetcher);
    expect(asked).toEqual([ORT_WASM_PATHS.wasmGzip]);
    expect(bytes.length).toBe(wasm.length);
    expect(Buffer.from(bytes).equals(Buffer.from(wasm))).toBe(true);
  });

  const corrupt = gzipped.slice();
  corrupt.fill(0x55, 20, 400);
  const notWasm = new Uint8Array(gzipSync(new TextEncoder().encode('<!doctype html><p>Not Found</p>')));
  it.each([
    ['a missing file', serving(null, 404).fetcher],
    ['a truncated file', serving(gzipped.subarray(0, gzipped.length >> 1)).fetcher],
    ['a corrupt file', serving(corrupt).fetcher],
    ['a file that is not gzip', serving(wasm).fetcher],
    ['gzip of something other than WebAssembly', serving(notWasm).fetcher],
    ['an empty file', serving(new Uint8Array()).fetcher],
    [
      'a failed request',
      (async () => {
        throw new TypeError('Load failed');
      }) as typeof fetch
    ]
  ])('gives the engine error for %s', async (_, fetcher) => {
    await expect(fetchOrtWasm(fetcher)).rejects.toThrow(AMT_ENGINE_ERROR);
  });

  it('stops reading past the size limit', async () => {
    await expect(fetchOrtWasm(serving(gzipped).fetcher, ORT_WASM_PATHS.wasmGzip, 100_000)).rejects.toThrow(
      AMT_ENGINE_ERROR
    );
  });
});
