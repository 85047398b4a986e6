// Notes pre-rendered into WAV files and played through a pool of audio elements, for systems
// where the native and Web Audio engines are unreliable.
//
// Rendering a note takes milliseconds of script time, so `warmUp` renders its notes in slices
// of at most RENDER_SLICE_MS between other tasks: the page stays responsive while it fills the
// cache. A note asked for before its turn is rendered at once, alone.
import {
  BLIP_HZ,
  BLIP_RENDER_GAIN,
  DEFAULT_VELOCITY,
  DEFAULT_VOLUME,
  HTML_FADE_IN_MS,
  HTML_FADE_OUT_MS,
  HTML_POOL_MAX,
  HTML_POOL_WARM,
  NOTE_RENDER_GAIN,
  SYNTH_MAX_NOTE,
  SYNTH_MIN_NOTE,
  SYNTH_NOTE_SECONDS,
  SYNTH_RENDER_VERSION,
  WARM_UP_FIRST_NOTE,
  WARM_UP_LAST_NOTE
} from './constants';
import { fadeAudioVolume, type FrameSource } from './fade';
import { DEFAULT_FRAMES, DEFAULT_SCHEDULER, type TaskScheduler } from './scheduling';
import {
  clamp,
  clampUnit,
  encodeWav16Mono,
  midiToFrequency,
  renderNoteRange,
  renderNoteSamples,
  renderSampleCount,
  wavBuffer,
  writeWavSamples
} from './synth';
import type { EngineCore } from './types';

/** Longest stretch of rendering in one task; well under the 50 ms that makes a page feel stuck. */
export const RENDER_SLICE_MS = 8;
/** Samples rendered between two looks at the clock: small, since the first slices run before the JIT has compiled the loop. */
const RENDER_CHUNK = 512;

/** The parts of an audio element this engine uses; tests pass a fake. */
export interface AudioElementLike {
  volume: number;
  src: string;
  currentTime: number;
  play(): Promise<void> | void;
  pause(): void;
  load(): void;
  removeAttribute(name: string): void;
  addEventListener(type: 'ended', listener: () => void, options?: { once?: boolean }): void;
}

export interface HtmlAudioEnv {
  createAudio(): AudioElementLike;
  /** Null where the page cannot make object URLs. */
  objectUrls: { create(blob: Blob): string; revoke(url: string): void } | null;
  frames: FrameSource;
  scheduler: TaskScheduler;
}

export function browserHtmlAudioEnv(): HtmlAudioEnv {
  const urls =
    typeof URL !== 'undefined' && typeof URL.createObjectURL === 'function'
      ? { create: (blob: Blob) => URL.createObjectURL(blob), revoke: (url: string) => URL.revokeObjectURL(url) }
      : null;
  return {
    createAudio: () => new Audio() as unknown as AudioElementLike,
    objectUrls: urls,
    frames: DEFAULT_FRAMES,
    scheduler: DEFAULT_SCHEDULER
  };
}

const wavBlob = (buffer: ArrayBuffer) => new Blob([buffer], { type: 'audio/wav' });
const velocityGain = (velocity: number) => clamp(velocity / 127, 0.15, 1);
export const renderedNote = (note: number) => clamp(Math.trunc(note), SYNTH_MIN_NOTE, SYNTH_MAX_NOTE);

interface Voice {
  element: AudioElementLike;
  peak: number;
  velocityGain: number;
  fade: (() => void) | null;
}

export class HtmlAudioEngine implements EngineCore {
  muted = false;
  #urls = new Map<number, string>();
  #voices = new Map<number, Voice>();
  #pool: AudioElementLike[] = [];
  #volume = DEFAULT_VOLUME;
  #renderVersion = 0;
  #state = 'none';
  #warming: Promise<void> | null = null;
  #env: HtmlAudioEnv | null;

  constructor(env?: HtmlAudioEnv) {
    this.#env = env ?? null;
  }

  /** The page's own parts are looked up on first use, so the engine can be made anywhere. */
  get #e(): HtmlAudioEnv {
    this.#env ??= browserHtmlAudioEnv();
    return this.#env;
  }

  get state(): string {
    return this.#state;
  }

  /** Notes whose sound is cached. */
  get renderedNotes(): number[] {
    return [...this.#urls.keys()].sort((a, b) => a - b);
  }

  get #effectiveVolume(): number {
    return this.muted ? 0 : clampUnit(this.#volume);
  }

  #take(): AudioElementLike {
    return this.#pool.pop() ?? this.#e.createAudio();
  }

  #release(element: AudioElementLike): void {
    element.pause();
    element.removeAttribute('src');
    element.load();
    if (this.#pool.length < HTML_POOL_MAX) this.#pool.push(element);
  }

  #noteUrl(note: number): string | null {
    const urls = this.#e.objectUrls;
    if (!urls) return null;
    const n = renderedNote(note);
    const cached = this.#urls.get(n);
    if (cached) return cached;
    const samples = renderNoteSamples(midiToFrequency(n), SYNTH_NOTE_SECONDS, NOTE_RENDER_GAIN);
    const url = urls.create(wavBlob(encodeWav16Mono(samples)));
    this.#urls.set(n, url);
    return url;
  }

  /**
   * Renders notes 48..84 into the cache in slices and fills the element pool; resolves when
   * every one is cached. Calls while a warm-up runs share it.
   */
  warmUp(): Promise<void> {
    const urls = this.#e.objectUrls;
    if (!urls) return Promise.resolve();
    if (this.#renderVersion !== SYNTH_RENDER_VERSION) {
      for (const url of this.#urls.values()) urls.revoke(url);
      this.#urls.clear();
      this.#renderVersion = SYNTH_RENDER_VERSION;
    }
    while (this.#pool.length < HTML_POOL_WARM) this.#pool.push(this.#e.createAudio());
    if (this.#warming) return this.#warming;
    const pending: number[] = [];
    for (let n = WARM_UP_FIRST_NOTE; n <= WARM_UP_LAST_NOTE; n++) if (!this.#urls.has(n)) pending.push(n);
    if (pending.length === 0) return Promise.resolve();
    this.#warming = new Promise<void>((resolve) => this.#renderInSlices(pending, resolve)).finally(() => {
      this.#warming = null;
    });
    return this.#warming;
  }

  #renderInSlices(notes: number[], done: () => void): void {
    const { scheduler } = this.#e;
    const count = renderSampleCount(SYNTH_NOTE_SECONDS);
    const samples = new Float32Array(count);
    let index = 0;
    let at = 0;
    let wav = wavBuffer(count);
    const slice = () => {
      const urls = this.#e.objectUrls;
      const began = scheduler.now();
      while (index < notes.length) {
        const note = notes[index];
        if (this.#urls.has(note) && at === 0) {
          index += 1; // rendered on demand meanwhile
          continue;
        }
        const to = Math.min(count, at + RENDER_CHUNK);
        renderNoteRange(samples, midiToFrequency(note), NOTE_RENDER_GAIN, at, to);
        writeWavSamples(wav.view, samples, at, to);
        at = to;
        if (at === count) {
          if (!this.#urls.has(note) && urls) this.#urls.set(note, urls.create(wavBlob(wav.buffer)));
          index += 1;
          at = 0;
          if (index < notes.length) wav = wavBuffer(count);
        }
        if (scheduler.now() - began >= RENDER_SLICE_MS) break;
      }
      if (index < notes.length) scheduler.yieldTask(slice);
      else done();
    };
    scheduler.yieldTask(slice);
  }

  setVolume(value: number): void {
    this.#volume = clampUnit(value);
    for (const voice of this.#voices.values()) {
      if (!voice.fade) voice.element.volume = voice.velocityGain * this.#effectiveVolume;
    }
  }

  async resume(): Promise<boolean> {
    void this.warmUp();
    const url = this.#noteUrl(69);
    if (!url) {
      this.#state = 'suspended';
      return false;
    }
    const element = this.#take();
    element.src = url;
    element.volume = 0.001;
    try {
      await element.play();
    } catch {
      this.#release(element);
      this.#state = 'suspended';
      return false;
    }
    element.pause();
    element.currentTime = 0;
    this.#release(element);
    this.#state = 'running';
    return true;
  }

  blip(seconds = 0.12): void {
    if (this.muted) return;
    void this.warmUp();
    const urls = this.#e.objectUrls;
    if (!urls) return;
    const { scheduler, frames } = this.#e;
    const samples = renderNoteSamples(BLIP_HZ, Math.max(seconds, 0.36), BLIP_RENDER_GAIN);
    const url = urls.create(wavBlob(encodeWav16Mono(samples)));
    const element = this.#take();
    element.volume = 0;
    element.src = url;
    let fade: (() => void) | null = null;
    let cleaned = false;
    const cleanUp = () => {
      if (cleaned) return;
      cleaned = true;
      scheduler.clearTimer(timer);
      fade?.();
      urls.revoke(url);
      this.#release(element);
    };
    const timer = scheduler.setTimer(cleanUp, (seconds + 0.33) * 1000);
    element.addEventListener('ended', cleanUp, { once: true });
    Promise.resolve()
      .then(() => element.play())
      .then(
        () => {
          this.#state = 'running';
          if (!cleaned)
            fade = fadeAudioVolume(element, 0.85 * this.#effectiveVolume, HTML_FADE_IN_MS, undefined, frames);
        },
        () => {
          this.#state = 'suspended';
        }
      );
  }

  noteOn(note: number, velocity = DEFAULT_VELOCITY): void {
    if (this.muted) return;
    void this.warmUp();
    this.noteOff(note);
    const url = this.#noteUrl(note);
    if (!url) return;
    const element = this.#take();
    element.volume = 0;
    element.src = url;
    element.currentTime = 0;
    const gain = velocityGain(velocity);
    const voice: Voice = { element, peak: this.#effectiveVolume * gain, velocityGain: gain, fade: null };
    this.#voices.set(note, voice);
    Promise.resolve()
      .then(() => element.play())
      .then(
        () => {
          this.#state = 'running';
          if (this.#voices.get(note) !== voice) return;
          voice.fade = fadeAudioVolume(element, voice.peak, HTML_FADE_IN_MS, () => (voice.fade = null), this.#e.frames);
        },
        () => {
          this.#state = 'suspended';
          // A note already released is put back by its fade-out; releasing it here too would
          // pool the same element twice.
          if (this.#voices.get(note) !== voice) return;
          this.#voices.delete(note);
          this.#release(element);
        }
      );
  }

  noteOff(note: number): void {
    const voice = this.#voices.get(note);
    if (!voice) return;
    this.#voices.delete(note);
    voice.fade?.();
    voice.fade = null;
    fadeAudioVolume(voice.element, 0, HTML_FADE_OUT_MS, () => this.#release(voice.element), this.#e.frames);
  }

  allOff(): void {
    for (const note of [...this.#voices.keys()]) this.noteOff(note);
  }
}
