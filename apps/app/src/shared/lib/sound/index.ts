export * from './constants';
export * from './synth';
export * from './fade';
export * from './types';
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
export { DEFAULT_SCHEDULER, type TaskScheduler } from './scheduling';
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
