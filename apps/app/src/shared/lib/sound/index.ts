export { encodeWav16Mono, midiToFrequency, renderNoteSamples } from './synth';
export { type EngineState, type SoundEngine } from './types';
export { type AudioOutputDevice } from './commands';
export { HtmlAudioEngine, browserHtmlAudioEnv } from './html-engine';
export { DEFAULT_TIMERS, type TaskScheduler, type Timers } from './scheduling';
export { createSoundEngine, listAudioOutputDevices } from './engine';
export { createAudioRouting, audioTargets, type AudioRouting } from './routing';
