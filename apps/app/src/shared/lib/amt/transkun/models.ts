// The two Transkun networks as ONNX Runtime sessions made from model bytes. The runtime module
// is handed in (the engine registry owns its lazy import and its WebAssembly settings).
import { amtEngineError } from './errors';
import { TRANSKUN_ATTR_WIDTH, TRANSKUN_CTX_WIDTH, TRANSKUN_VELOCITY_BINS } from './params';

export interface OrtTensorLike {
  data: unknown;
  dims: readonly number[];
}

export interface OrtSessionLike {
  run(feeds: Record<string, OrtTensorLike>): Promise<Record<string, OrtTensorLike | undefined>>;
}

/** The part of onnxruntime-web these models use. */
export interface OrtLike {
  InferenceSession: {
    create(model: Uint8Array, options: { executionProviders: string[] }): Promise<OrtSessionLike>;
  };
  Tensor: new (type: 'float32', data: Float32Array, dims: readonly number[]) => OrtTensorLike;
}

function floatOutput(out: OrtTensorLike | undefined, length?: number): Float32Array {
  if (!out || !(out.data instanceof Float32Array)) throw amtEngineError();
  if (length !== undefined && out.data.length !== length) throw amtEngineError();
  return out.data;
}

class OrtModel {
  protected session: OrtSessionLike | null = null;
  readonly #ort: OrtLike;
  /** The model's bytes until its session is made; the session holds what it needs of them. */
  #bytes: Uint8Array | null;

  constructor(ort: OrtLike, bytes: Uint8Array) {
    this.#ort = ort;
    this.#bytes = bytes;
  }

  async load(): Promise<void> {
    if (this.session) return;
    if (!this.#bytes) throw amtEngineError();
    this.session = await this.#ort.InferenceSession.create(this.#bytes, { executionProviders: ['wasm'] });
    this.#bytes = null;
  }

  protected async runOne(name: string, data: Float32Array, dims: number[]) {
    await this.load();
    return (this.session as OrtSessionLike).run({ [name]: new this.#ort.Tensor('float32', data, dims) });
  }
}

export class TranskunMainModel extends OrtModel {
  async run(features: Float32Array, nFrame: number, nMels: number, nWindows: number) {
    const out = await this.runOne('featuresBatch', features, [1, nFrame, nMels, nWindows]);
    const S = out.S;
    if (!S || S.dims.length !== 3) throw amtEngineError();
    const t = S.dims[0];
    const s = floatOutput(S);
    const nSymbols = S.dims[2];
    const ctx = floatOutput(out.ctx, nSymbols * t * TRANSKUN_CTX_WIDTH);
    return { s, ctx, t };
  }
}

export class TranskunHeadsModel extends OrtModel {
  async run(attr: Float32Array, n: number) {
    const out = await this.runOne('attr', attr, [n, TRANSKUN_ATTR_WIDTH]);
    return {
      velLogits: floatOutput(out.velLogits, n * TRANSKUN_VELOCITY_BINS),
      ofRaw: floatOutput(out.ofRaw, n * 4)
    };
  }
}
