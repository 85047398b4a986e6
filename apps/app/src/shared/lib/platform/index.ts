export * from './build-settings';
export * from './ui-platform';
export * from './capabilities';
export { isShellRuntime } from '../shell';
