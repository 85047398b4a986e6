// Copying kernels for the graph-model run-time's WebAssembly backend. Its own Slice, Concat and
// their users (StridedSlice, Pack) copy in JavaScript one run of the innermost axis at a time
// through a new typed-array view per run; Basic Pitch slices and stacks tensors whose innermost
// axis is 1 wide, so a window made hundreds of thousands of views, well over half its time.
// These copy short runs element by element and give the same bytes.
import type * as Tf from '@tensorflow/tfjs';

type TensorInfo = Tf.TensorInfo;
interface WasmBackend {
  makeOutput(shape: number[], dtype: string): TensorInfo;
  /** The tensor's values in the backend's memory (Int32Array or Uint8Array for those types). */
  typedArrayFromHeap(t: TensorInfo): Float32Array;
  disposeData(dataId: object): void;
}
type KernelArgs = {
  inputs: Record<string, TensorInfo> | TensorInfo[];
  backend: WasmBackend;
  attrs: Record<string, unknown>;
};
type KernelFunc = (args: KernelArgs) => TensorInfo;

/** Runs shorter than this are copied element by element; longer ones through one view each. */
const SHORT_RUN = 32;

/** n values from `from` at `at` to `to` at `out` (any typed arrays: read as plain numbers). */
function copyRun(from: Float32Array, at: number, to: Float32Array, out: number, n: number): void {
  if (n < SHORT_RUN) for (let k = 0; k < n; k++) to[out + k] = from[at + k];
  else to.set(from.subarray(at, at + n), out);
}

/** Replaces the backend's Slice, StridedSlice, Concat and Pack kernels with the copying ones. */
export function useCopyingKernels(tf: typeof Tf, backendName = 'wasm'): void {
  const { util, slice_util, backend_util } = tf;
  const kernel = (name: string) => {
    const config = tf.getKernel(name, backendName);
    if (!config) throw new Error(`no ${name} kernel on ${backendName}`);
    return config;
  };
  const sliceConfig = kernel('Slice');
  const concatConfig = kernel('Concat');
  const stridedConfig = kernel('StridedSlice');
  const packConfig = kernel('Pack');
  const ownSlice = sliceConfig.kernelFunc as unknown as KernelFunc;
  const ownConcat = concatConfig.kernelFunc as unknown as KernelFunc;
  const ownStrided = stridedConfig.kernelFunc as unknown as KernelFunc;
  const ownPack = packConfig.kernelFunc as unknown as KernelFunc;
  const reshape = kernel('Reshape').kernelFunc as unknown as KernelFunc;
  const expandDims = kernel('ExpandDims').kernelFunc as unknown as KernelFunc;

  const slice: KernelFunc = (args) => {
    const x = (args.inputs as Record<string, TensorInfo>).x;
    const { begin, size } = args.attrs as { begin: number[]; size: number[] };
    if (x.dtype === 'string') return ownSlice(args);
    const [b, s] = slice_util.parseSliceParams(x as Tf.Tensor, begin, size);
    if (slice_util.isSliceContinous(x.shape, b, s)) return ownSlice(args);
    const { backend } = args;
    const out = backend.makeOutput(s, x.dtype);
    const from = backend.typedArrayFromHeap(x);
    const to = backend.typedArrayFromHeap(out);
    const rank = x.shape.length;
    const strides = util.computeStrides(x.shape);
    const run = s[rank - 1];
    const outer = util.sizeFromShape(s.slice(0, rank - 1));
    const index = new Array<number>(rank - 1).fill(0);
    let o = 0;
    for (let n = 0; n < outer; n++) {
      let at = b[rank - 1];
      for (let d = 0; d < rank - 1; d++) at += (b[d] + index[d]) * strides[d];
      copyRun(from, at, to, o, run);
      o += run;
      for (let d = rank - 2; d >= 0; d--) {
        if (++index[d] < s[d]) break;
        index[d] = 0;
      }
    }
    return out;
  };

  const concat: KernelFunc = (args) => {
    const inputs = args.inputs as TensorInfo[];
    if (inputs.some((t) => t.dtype === 'string')) return ownConcat(args);
    const axis = util.parseAxisParam(args.attrs.axis as number, inputs[0].shape)[0];
    const parts = inputs.filter((t) => util.sizeFromShape(t.shape) > 0);
    if (parts.length <= 1) return ownConcat(args);
    const { backend } = args;
    const out = backend.makeOutput(
      backend_util.computeOutShape(
        inputs.map((t) => t.shape),
        axis
      ),
      inputs[0].dtype
    );
    const batch = util.sizeFromShape(parts[0].shape.slice(0, axis));
    const runs = parts.map((t) => util.sizeFromShape(t.shape.slice(axis)));
    const row = runs.reduce((a, c) => a + c, 0);
    const to = backend.typedArrayFromHeap(out);
    let column = 0;
    parts.forEach((t, i) => {
      const from = backend.typedArrayFromHeap(t);
      const run = runs[i];
      for (let b = 0; b < batch; b++) copyRun(from, b * run, to, b * row + column, run);
      column += run;
    });
    return out;
  };

  const stridedSlice: KernelFunc = (args) => {
    const x = (args.inputs as Record<string, TensorInfo>).x;
    const a = args.attrs as Record<string, number & number[]>;
    const info = slice_util.sliceInfo(
      x.shape,
      a.begin,
      a.end,
      a.strides,
      a.beginMask,
      a.endMask,
      a.ellipsisMask,
      a.newAxisMask,
      a.shrinkAxisMask
    );
    if (info.isIdentity || !(info.sliceDim0 || info.isSimpleSlice)) return ownStrided(args);
    const size = slice_util.computeOutShape(info.begin, info.end, info.strides);
    const { backend } = args;
    const sliced = slice({ inputs: { x }, backend, attrs: { begin: info.begin, size } });
    const result = reshape({ inputs: { x: sliced }, backend, attrs: { shape: info.finalShape } });
    backend.disposeData(sliced.dataId);
    return result;
  };

  const pack: KernelFunc = (args) => {
    const inputs = args.inputs as TensorInfo[];
    if (inputs.length === 1) return ownPack(args);
    const { backend } = args;
    const axis = args.attrs.axis as number;
    const expanded = inputs.map((t) => expandDims({ inputs: { input: t }, backend, attrs: { dim: axis } }));
    const result = concat({ inputs: expanded, backend, attrs: { axis } });
    for (const t of expanded) backend.disposeData(t.dataId);
    return result;
  };

  for (const [config, kernelFunc] of [
    [sliceConfig, slice],
    [concatConfig, concat],
    [stridedConfig, stridedSlice],
    [packConfig, pack]
  ] as const) {
    tf.unregisterKernel(config.kernelName, backendName);
    tf.registerKernel({ ...config, kernelFunc: kernelFunc as unknown as Tf.KernelFunc });
  }
}
