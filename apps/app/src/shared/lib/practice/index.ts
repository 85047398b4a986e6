export * from './clock';
export * from './judge';
export * from './phraseLoop';
export * from './recorder';
export * from './live-input';
export * from './score';
export * from './playback';
export * from './session';
