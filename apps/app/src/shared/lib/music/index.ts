export * from './piece';
export * from './segment';
export * from './hands';
export * from './theory';
export { MidiFormatError } from './smf';
