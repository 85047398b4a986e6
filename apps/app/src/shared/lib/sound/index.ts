export {
  BLIP_HZ,
  BLIP_RENDER_GAIN,
  DEFAULT_VELOCITY,
  DEFAULT_VOLUME,
  HTML_FADE_IN_MS,
  HTML_FADE_OUT_MS,
  HTML_POOL_MAX,
  HTML_POOL_WARM,
  NOTE_RENDER_GAIN,
  RENDER_RELEASE_SECONDS,
  SYNTH_ATTACK_SECONDS,
  SYNTH_MAX_NOTE,
  SYNTH_MIN_NOTE,
  SYNTH_NOTE_SECONDS,
  SYNTH_RELEASE_SECONDS,
  SYNTH_RENDER_VERSION,
  SYNTH_SAMPLE_RATE,
  WARM_UP_FIRST_NOTE,
  WARM_UP_LAST_NOTE,
  WEBAUDIO_MASTER_SCALE
} from './constants';
export {
  clamp,
  clampUnit,
  encodeWav16Mono,
  midiToFrequency,
  noteEnvelope,
  pianoWaveSample,
  renderNoteRange,
  renderNoteSamples,
  renderSampleCount,
  WAV_HEADER_BYTES,
  wavBuffer,
  writeWavSamples
} from './synth';
export { fadeAudioVolume, type FadeTarget, type FrameSource } from './fade';
export { type EngineCore, type EngineState, type SoundEngine, type SoundEngineId } from './types';
export { type AudioOutputDevice } from './commands';
export { NativeAudioEngine, nativeVelocity } from './native-engine';
export {
  WebAudioEngine,
  browserAudioContext,
  type AudioContextLike,
  type AudioContextFactory
} from './webaudio-engine';
export {
  HtmlAudioEngine,
  RENDER_SLICE_MS,
  browserHtmlAudioEnv,
  renderedNote,
  type AudioElementLike,
  type HtmlAudioEnv
} from './html-engine';
export { DEFAULT_SCHEDULER, DEFAULT_TIMERS, type TaskScheduler, type Timers } from './scheduling';
export {
  createSoundEngine,
  soundEngineId,
  setSoundEngineMuted,
  listAudioOutputDevices,
  setAudioOutputDevice,
  type SoundEngineParts
} from './engine';
export {
  createAudioRouting,
  audioTargets,
  fileAudioAllowed,
  pianoVolumeValue,
  SINK_HINT_DELAY_MS,
  type AudioRouting,
  type AudioRoutingDeps,
  type AudioTargets
} from './routing';
