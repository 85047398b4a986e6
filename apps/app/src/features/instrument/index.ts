// The instrument feature: the connect panel (inline, sheet or modal), the overlay the root page
// mounts, the piano settings section and the once-per-run reconnect to the remembered instrument.
export { default as MidiConnectBody } from './MidiConnectBody.svelte';
export { default as MidiConnectPanel } from './MidiConnectPanel.svelte';
export { default as MidiConnectOverlay } from './MidiConnectOverlay.svelte';
export { default as PianoSettingsSection } from './PianoSettingsSection.svelte';
export {
  connectStageOf,
  connectionTypeOf,
  createStartupConnectState,
  startupReconnect,
  reconnectWithToast,
  type ConnectStage,
  type ConnectStageInput,
  type ConnectionType,
  type StartupConnectState,
  type StartupReconnectOptions,
  type SavedDeviceConnector
} from './connect-panel.svelte';
