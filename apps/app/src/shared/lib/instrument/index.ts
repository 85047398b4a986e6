export * from './types';
export * from './listeners';
