// The instrument feature: the connect panel (inline, sheet or modal), the overlay the root page
// mounts, the piano settings section and the reconnect to the remembered instrument with its toast.
export { default as MidiConnectBody } from './MidiConnectBody.svelte';
export { default as MidiConnectPanel } from './MidiConnectPanel.svelte';
export { default as MidiConnectOverlay } from './MidiConnectOverlay.svelte';
export { default as PianoSettingsSection } from './PianoSettingsSection.svelte';
export {
  connectStageOf,
  connectionTypeOf,
  reconnectSaved,
  reconnectWithToast,
  type ConnectStage,
  type ConnectStageInput,
  type ConnectionType,
  type SavedDeviceConnector
} from './connect-panel.svelte';
