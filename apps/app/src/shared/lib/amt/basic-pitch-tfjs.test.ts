// The graph-model engine frees what each window makes: the run-time's own tensor count is the
// same before and after a transcription, with a stand-in graph that makes tensors of its own.
import * as tf from '@tensorflow/tfjs';
import { beforeAll, describe, expect, it } from 'vitest';
import { BASIC_PITCH_SAMPLE_RATE } from './engine-ids';
import { BASIC_PITCH_GRAPH_OUTPUTS, createBasicPitchTfjsEngine, type GraphModelLike } from './basic-pitch-tfjs';

const FRAMES = 172;

/** Outputs of the network's shapes; the frames and onsets hold one note at pitch index 9 (A4). */
function fakeGraph(calls: string[][]): GraphModelLike {
  return {
    execute(input, outputs) {
      calls.push(outputs);
      const scale = input.mean(); // an intermediate tensor, as a real graph makes many
      const note = tf.oneHot(tf.fill([1, FRAMES], 9, 'int32'), 88).toFloat();
      return [note.mul(0.9), note.mul(0.9).add(scale.mul(0)), tf.zeros([1, FRAMES, 264])];
    }
  };
}

function audio(seconds: number): AudioBuffer {
  const data = new Float32Array(seconds * BASIC_PITCH_SAMPLE_RATE);
  return {
    sampleRate: BASIC_PITCH_SAMPLE_RATE,
    numberOfChannels: 1,
    length: data.length,
    duration: seconds,
    getChannelData: () => data
  } as unknown as AudioBuffer;
}

describe('basic-pitch-tfjs engine', () => {
  beforeAll(async () => {
    await tf.setBackend('cpu');
  });

  it('leaves the tensor count where it was after each of several transcriptions', async () => {
    const calls: string[][] = [];
    const engine = createBasicPitchTfjsEngine({ loadTf: async () => tf, loadModel: async () => fakeGraph(calls) });
    await engine.load();
    const before = tf.memory().numTensors;
    for (let i = 0; i < 3; i++) {
      const { notes } = await engine.transcribe(audio(3), () => {});
      expect(tf.memory().numTensors).toBe(before);
      expect(notes.map((n) => n.pitchMidi)).toContain(30);
    }
    // One silent window when the model loads, then for 3 s of audio after the lead-in two windows
    // per transcription, outputs asked by name.
    expect(calls).toHaveLength(1 + 6);
    expect(calls[0]).toEqual([...BASIC_PITCH_GRAPH_OUTPUTS]);
  });

  it('frees the window tensors when the graph answers the wrong outputs', async () => {
    const bad: GraphModelLike = { execute: () => [tf.zeros([1, FRAMES, 88])] };
    const engine = createBasicPitchTfjsEngine({ loadTf: async () => tf, loadModel: async () => bad });
    const before = tf.memory().numTensors;
    await expect(engine.transcribe(audio(1), () => {})).rejects.toThrow('youtube:amt_engine');
    expect(tf.memory().numTensors).toBe(before);
  });
});
