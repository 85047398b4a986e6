export * from './definitions';
export * from './runtime.svelte';
export * from './badge.svelte';
export * from './refresh';
export * from './cache';
export * from './request-context';
