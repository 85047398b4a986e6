export * from './record';
export * from './persist';
export * from './theme';
export * from './library';
