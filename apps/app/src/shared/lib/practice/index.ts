export * from './clock';
export * from './judge';
export * from './phraseLoop';
