import { Channel, invokeCommand, isShellRuntime, type CommandArgsParam } from '$shared/lib/shell';

/** What is open and closable by the system back action, by priority. */
export const OVERLAY_PRIORITY = {
  shellMenu: 110,
  libraryAdd: 100,
  libraryActions: 90,
  libraryPick: 80,
  searchConvert: 70,
  learnMidiPractice: 60,
  feedback: 55,
  connect: 50,
  settings: 40,
  learnLeaveSubmode: 20
} as const;

export type OverlayDismiss = () => boolean;
type OverlayEntry = { priority: number; dismiss: OverlayDismiss };

const registry = new Map<symbol, OverlayEntry>();

export function registerOverlay(priority: number, dismiss: OverlayDismiss): () => void {
  const key = Symbol('overlay');
  registry.set(key, { priority, dismiss });
  return () => {
    registry.delete(key);
  };
}

/** Offers one back press to the open overlays, highest priority first; equal priorities in registration order. */
export function dismissTopOverlay(): boolean {
  // Snapshot: callbacks that (un)register while running do not reorder this press.
  const order = [...registry.values()].sort((a, b) => b.priority - a.priority);
  for (const entry of order) {
    if (entry.dismiss()) return true;
  }
  return false;
}

/** The part of the window shell's page bridge used here. */
type BackCommand = 'plugin:app|exit' | 'plugin:app|register_listener' | 'plugin:app|remove_listener';

export type BackBridge = {
  invoke: <C extends BackCommand>(cmd: C, ...args: CommandArgsParam<C>) => Promise<unknown>;
  transformCallback: (fn: (message: unknown) => void, once?: boolean) => number;
  unregisterCallback?: (id: number) => void;
};

function shellBridge(): BackBridge | null {
  if (!isShellRuntime()) return null;
  return {
    invoke: (cmd, ...args) => invokeCommand(cmd, ...args),
    transformCallback: (fn) => new Channel(fn).id,
    unregisterCallback: (id) => window.__KEYLOFT_INTERNALS__?.unregisterCallback?.(id)
  };
}

/** Asks the shell to end the application; a refusal or failure is ignored. */
export function exitApp(bridge: BackBridge | null = shellBridge()): void {
  if (!bridge) return;
  try {
    bridge.invoke('plugin:app|exit').catch(() => {});
  } catch {
    // ignored: the application keeps running
  }
}

const BACK_EVENT = 'back-button';

/**
 * Inside the window shell, routes every "back-button" event to the overlays and exits when none used it.
 * Returns the removal; removing before the registration has completed still removes the listener then.
 */
export function installBackButtonHandler(bridge: BackBridge | null = shellBridge()): () => void {
  if (!bridge) return () => {};
  let removed = false;
  let remove: (() => void) | null = null;
  const onBack = () => {
    // A press that reaches a removed handler whose registration was still pending belongs to
    // nobody: acting on it could close an overlay twice or leave the application.
    if (removed) return;
    if (!dismissTopOverlay()) exitApp(bridge);
  };
  let callbackId: number;
  let registration: Promise<unknown>;
  try {
    callbackId = bridge.transformCallback(onBack);
    registration = bridge.invoke('plugin:app|register_listener', {
      event: BACK_EVENT,
      handler: `__CHANNEL__:${callbackId}`
    });
  } catch {
    return () => {};
  }
  const forget = () => {
    bridge.invoke('plugin:app|remove_listener', { event: BACK_EVENT, channelId: callbackId }).catch(() => {});
    bridge.unregisterCallback?.(callbackId);
  };
  registration.then(
    () => {
      if (removed) forget();
      else remove = forget;
    },
    () => {
      bridge.unregisterCallback?.(callbackId);
    }
  );
  return () => {
    if (removed) return;
    removed = true;
    remove?.();
    remove = null;
  };
}
