export {
  CC_ALL_NOTES_OFF,
  CC_VOLUME,
  type ConnectionState,
  type MidiListener,
  type MidiMessage,
  type MidiSession,
  type MidiTransport
} from './types';
export { createListenerSet, type ListenerSet } from './listeners';
