// A bare page that exposes the transcription module to browser tests, the window tests (which
// inject this entry into the real window) and the transcription benchmark.
import * as amt from '$shared/lib/amt';
import { frameBasicPitchAudio } from '$shared/lib/amt/basic-pitch-framing';
import { createOrtSession, loadOnnxRuntime } from '$shared/lib/amt/onnx-runtime';
import { FILES_READ_SHARE } from '$shared/lib/amt/worker-engine';
import { parseMidiPiece } from '$shared/lib/music';
import { BasicPitch } from '@spotify/basic-pitch/esm/inference.js';

const ortOutputs = {
  frames: 'StatefulPartitionedCall:1',
  onsets: 'StatefulPartitionedCall:2',
  contours: 'StatefulPartitionedCall:0'
};
const graphOutputs = { frames: 0, onsets: 1, contours: 2 };

/** Largest difference per output between the ONNX model and the graph model on the first window. */
async function modelAgreement(samples: Float32Array): Promise<Record<string, { maxDiff: number; maxValue: number }>> {
  const graph = new BasicPitch('/basic-pitch/model.json');
  const [input] = await graph.prepareData(samples);
  const graphOut = await Promise.all((await graph.evaluateSingleFrame(input, 0)).map((t) => t.data()));
  const ort = await loadOnnxRuntime();
  const session = await createOrtSession('/basic-pitch-ort/nmp.onnx');
  const window = frameBasicPitchAudio(samples)[0];
  const ortOut = await session.run({ 'serving_default_input_2:0': new ort.Tensor('float32', window, [1, 43844, 1]) });
  const result: Record<string, { maxDiff: number; maxValue: number }> = {};
  for (const key of Object.keys(ortOutputs) as (keyof typeof ortOutputs)[]) {
    const a = ortOut[ortOutputs[key]].data as Float32Array;
    const b = graphOut[graphOutputs[key]] as Float32Array;
    let maxDiff = a.length === b.length ? 0 : Infinity;
    let maxValue = 0;
    for (let i = 0; i < b.length; i++) {
      maxDiff = Math.max(maxDiff, Math.abs(a[i] - b[i]));
      maxValue = Math.max(maxValue, b[i]);
    }
    result[key] = { maxDiff, maxValue };
  }
  return result;
}

function base64ToBytes(text: string): Uint8Array {
  return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
}

(window as unknown as { amt: unknown }).amt = {
  ...amt,
  parseMidiPiece,
  modelAgreement,
  base64ToBytes,
  FILES_READ_SHARE
};
const app = document.getElementById('app');
if (app) app.dataset.ready = '1';
