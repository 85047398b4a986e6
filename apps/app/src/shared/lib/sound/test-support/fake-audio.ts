// Fakes of the page's sound surroundings for unit tests: the shell's command bridge, a Web Audio
// context, audio elements, object URLs, animation frames and a task queue stepped by hand.
// They log what the code under test asks of them; nothing here makes a sound.
import type { AudioElementLike, HtmlAudioEnv } from '../html-engine';
import type { FrameSource } from '../fade';
import type { TaskScheduler } from '../scheduling';
import type { AudioContextLike, AudioParamLike, GainNodeLike, OscillatorLike } from '../webaudio-engine';

export interface CommandCall {
  cmd: string;
  args: Record<string, unknown>;
}

/**
 * Installs a stand-in for the shell's injected internals on `target` (the test's stubbed
 * window). `answer` decides each command's result; a thrown error becomes a rejection.
 */
export function fakeShell(answer: (cmd: string, args: Record<string, unknown>) => unknown = () => null) {
  const calls: CommandCall[] = [];
  const internals = {
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      return answer(cmd, args);
    },
    transformCallback: () => 1,
    platform: 'linux'
  };
  return { calls, window: { __KEYLOFT_INTERNALS__: internals }, names: () => calls.map((c) => c.cmd) };
}

/** Frames and a clock moved only by `advance`. */
export class ManualFrames implements FrameSource {
  time = 0;
  #next = 1;
  #callbacks = new Map<number, (t: number) => void>();
  now = () => this.time;
  requestAnimationFrame = (cb: (t: number) => void) => {
    const id = this.#next++;
    this.#callbacks.set(id, cb);
    return id;
  };
  cancelAnimationFrame = (id: number) => void this.#callbacks.delete(id);
  get pending(): number {
    return this.#callbacks.size;
  }
  /** Runs one frame at now + ms. */
  frame(ms = 16): void {
    this.time += ms;
    const due = [...this.#callbacks.values()];
    this.#callbacks.clear();
    for (const cb of due) cb(this.time);
  }
  /** Runs frames of 16 ms until `ms` have passed. */
  advance(ms: number): void {
    const end = this.time + ms;
    while (this.time < end) this.frame(Math.min(16, end - this.time));
  }
}

/** Tasks and timers queued until the test runs them. */
export class ManualScheduler implements TaskScheduler {
  tasks: Array<() => void> = [];
  timers = new Map<number, { fn: () => void; at: number }>();
  #next = 1;
  constructor(private readonly frames: ManualFrames) {}
  now = () => this.frames.time;
  yieldTask = (fn: () => void) => void this.tasks.push(fn);
  setTimer = (fn: () => void, ms: number) => {
    const id = this.#next++;
    this.timers.set(id, { fn, at: this.frames.time + ms });
    return id;
  };
  clearTimer = (id: unknown) => void this.timers.delete(id as number);
  /** Runs queued tasks (and the ones they queue) until none is left; returns how many ran. */
  drain(limit = 100_000): number {
    let ran = 0;
    while (this.tasks.length > 0 && ran < limit) {
      this.tasks.shift()!();
      ran += 1;
    }
    return ran;
  }
  /** Fires the timers due by now. */
  fireDue(): void {
    for (const [id, t] of [...this.timers]) {
      if (t.at <= this.frames.time) {
        this.timers.delete(id);
        t.fn();
      }
    }
  }
}

export class FakeAudioElement implements AudioElementLike {
  volume = 1;
  src = '';
  currentTime = 0;
  log: string[] = [];
  ended: Array<() => void> = [];
  constructor(private readonly refuse: () => boolean) {}
  play() {
    this.log.push(`play ${this.src}`);
    return this.refuse() ? Promise.reject(new Error('NotAllowedError')) : Promise.resolve();
  }
  pause() {
    this.log.push('pause');
  }
  load() {
    this.log.push('load');
  }
  removeAttribute(name: string) {
    if (name === 'src') this.src = '';
  }
  addEventListener(_type: 'ended', listener: () => void) {
    this.ended.push(listener);
  }
}

/** The html engine's surroundings with every part logged. */
export function fakeHtmlEnv(options: { refusePlay?: boolean; noObjectUrls?: boolean } = {}) {
  const frames = new ManualFrames();
  const scheduler = new ManualScheduler(frames);
  const elements: FakeAudioElement[] = [];
  const blobs = new Map<string, Blob>();
  const revoked: string[] = [];
  const state = { refusePlay: options.refusePlay ?? false };
  let nextUrl = 1;
  const env: HtmlAudioEnv = {
    createAudio: () => {
      const el = new FakeAudioElement(() => state.refusePlay);
      elements.push(el);
      return el;
    },
    objectUrls: options.noObjectUrls
      ? null
      : {
          create: (blob) => {
            const url = `blob:${nextUrl++}`;
            blobs.set(url, blob);
            return url;
          },
          revoke: (url) => void revoked.push(url)
        },
    frames,
    scheduler
  };
  return { env, frames, scheduler, elements, blobs, revoked, state };
}

class FakeParam implements AudioParamLike {
  value = 1;
  log: string[] = [];
  setValueAtTime(v: number, t: number) {
    this.value = v;
    this.log.push(`set ${v} @${t}`);
  }
  exponentialRampToValueAtTime(v: number, t: number) {
    this.log.push(`exp ${v} @${t}`);
  }
  cancelScheduledValues(t: number) {
    this.log.push(`cancel @${t}`);
  }
}

export class FakeAudioContext implements AudioContextLike {
  state: string;
  currentTime = 0;
  destination = { connect: () => undefined };
  gains: Array<GainNodeLike & { gain: FakeParam }> = [];
  oscillators: Array<OscillatorLike & { started: number[]; stopped: number[] }> = [];
  resumeCalls = 0;
  constructor(
    initial = 'running',
    private readonly onResume: (ctx: FakeAudioContext) => void = (ctx) => void (ctx.state = 'running')
  ) {
    this.state = initial;
  }
  async resume() {
    this.resumeCalls += 1;
    this.onResume(this);
  }
  createGain() {
    const node = { gain: new FakeParam(), connect: () => undefined };
    this.gains.push(node);
    return node;
  }
  createOscillator() {
    const osc = {
      type: 'sine',
      frequency: new FakeParam(),
      started: [] as number[],
      stopped: [] as number[],
      connect: () => undefined,
      start(t = 0) {
        osc.started.push(t);
      },
      stop(t = 0) {
        osc.stopped.push(t);
      }
    };
    this.oscillators.push(osc);
    return osc;
  }
}
