export * from './types';
export * from './listeners';
export * from './ble-midi-codec';
export * from './ble-transport';
export * from './usb-midi';
export * from './connect';
export * from './connect-controller.svelte';
export * from './wendle';
