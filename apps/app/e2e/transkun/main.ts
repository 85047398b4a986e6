// A bare page that runs the Transkun engine on ONNX Runtime's WebAssembly build in the page (the
// app runs it in a worker; the window tests cover that): a stand-in for the shell's model cache
// reads the model files from this page's own server.
import * as ort from 'onnxruntime-web/wasm';
import { bytesToBase64, type ShellInternals } from '$shared/lib/shell';
import {
  createTranskunOrtEngine,
  ensureTranskunModel,
  readTranskunBytes,
  type OrtLike
} from '$shared/lib/amt/transkun';

ort.env.wasm.numThreads = 1;
ort.env.wasm.wasmPaths = '/ort/';

const callbacks = new Map<number, (value: unknown) => void>();
const listeners = new Map<number, number>();
let nextId = 1;
const calls: string[] = [];

const internals: ShellInternals = {
  transformCallback(fn) {
    const id = nextId++;
    callbacks.set(id, fn);
    return id;
  },
  unregisterCallback(id) {
    callbacks.delete(id);
  },
  async invoke(cmd, args = {}) {
    calls.push(cmd);
    if (cmd === 'plugin:event|listen') {
      const eventId = nextId++;
      listeners.set(eventId, args.handler as number);
      return eventId;
    }
    if (cmd === 'plugin:event|unlisten') {
      listeners.delete(args.eventId as number);
      return null;
    }
    if (cmd === 'amt_engine_ensure_transkun') {
      for (const progress of [0.25, 1]) {
        for (const [id, handler] of listeners) {
          callbacks.get(handler)?.({ event: 'amt-engine-progress', id, payload: { progress } });
        }
      }
      return { dir: '/model', alreadyCached: [], downloaded: [] };
    }
    if (cmd === 'amt_engine_read_transkun_file') {
      const res = await fetch(`/model/${args.name as string}`);
      if (!res.ok) throw 'youtube:amt_engine';
      const bytes = new Uint8Array(await res.arrayBuffer());
      return { base64: bytesToBase64(bytes), byteLength: bytes.length };
    }
    throw `unknown command ${cmd}`;
  }
};
window.__KEYLOFT_INTERNALS__ = internals;

const engine = createTranskunOrtEngine({
  loadOrt: async () => ort as unknown as OrtLike,
  readFile: readTranskunBytes
});

async function decode(url: string): Promise<AudioBuffer> {
  const bytes = await (await fetch(url)).arrayBuffer();
  const ctx = new OfflineAudioContext(1, 1, 44100);
  return ctx.decodeAudioData(bytes);
}

(window as unknown as { transkun: unknown }).transkun = {
  calls,
  async load() {
    const progress: number[] = [];
    await ensureTranskunModel((p) => progress.push(p));
    await engine.load((p) => progress.push(p));
    return { progress, listening: listeners.size };
  },
  async transcribe(url: string, sampleRate = 44100) {
    const audio = await decode(url);
    const input =
      sampleRate === 44100
        ? audio
        : { sampleRate, numberOfChannels: 1, getChannelData: (c: number) => audio.getChannelData(c) };
    const progress: number[] = [];
    try {
      const result = await engine.transcribe(input, (p) => progress.push(p));
      return { result, progress };
    } catch (err) {
      return { error: err instanceof Error ? err.message : String(err) };
    }
  }
};
const app = document.getElementById('app');
if (app) app.dataset.ready = '1';
