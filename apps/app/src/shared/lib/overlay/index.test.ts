import { afterEach, describe, expect, it, vi } from 'vitest';
import { OVERLAY_PRIORITY, dismissTopOverlay, installBackButtonHandler, registerOverlay } from './index';
import { type BackBridge } from './stack';

const offs: Array<() => void> = [];
const reg = (p: number, fn: () => boolean) => {
  const off = registerOverlay(p, fn);
  offs.push(off);
  return off;
};
afterEach(() => offs.splice(0).forEach((off) => off()));

describe('overlay stack', () => {
  it('closes a menu, then a settings sub-page, then the settings', () => {
    const log: string[] = [];
    let page: 'section' | 'list' | 'closed' = 'section';
    const offSettings = reg(OVERLAY_PRIORITY.settings, () => {
      if (page === 'section') page = 'list';
      else if (page === 'list') {
        page = 'closed';
        offSettings();
      }
      log.push(page);
      return true;
    });
    const offMenu = reg(OVERLAY_PRIORITY.shellMenu, () => {
      log.push('menu');
      offMenu();
      return true;
    });
    expect([dismissTopOverlay(), dismissTopOverlay(), dismissTopOverlay(), dismissTopOverlay()]).toEqual([
      true,
      true,
      true,
      false
    ]);
    expect(log).toEqual(['menu', 'list', 'closed']);
  });

  it('asks the feedback dialog before the connect sheet, and the first of two menus first', () => {
    const log: string[] = [];
    reg(OVERLAY_PRIORITY.connect, () => (log.push('connect'), true));
    reg(OVERLAY_PRIORITY.feedback, () => (log.push('feedback'), true));
    dismissTopOverlay();
    const a = reg(110, () => (log.push('menu A'), true));
    reg(110, () => (log.push('menu B'), true));
    dismissTopOverlay();
    a();
    dismissTopOverlay();
    expect(log).toEqual(['feedback', 'menu A', 'menu B']);
  });

  it('lets a busy overlay swallow the press and passes over ones that decline', () => {
    const under = vi.fn(() => true);
    reg(OVERLAY_PRIORITY.settings, under);
    reg(OVERLAY_PRIORITY.libraryAdd, () => true);
    reg(OVERLAY_PRIORITY.shellMenu, () => false);
    expect(dismissTopOverlay()).toBe(true);
    expect(under).not.toHaveBeenCalled();
  });

  it('takes the order once per press even when a callback registers another', () => {
    const late = vi.fn(() => true);
    reg(50, () => {
      reg(200, late);
      return false;
    });
    expect(dismissTopOverlay()).toBe(false);
    expect(late).not.toHaveBeenCalled();
    expect(dismissTopOverlay()).toBe(true);
  });

  it('unregisters only its own entry when the same callback is registered twice', () => {
    const fn = vi.fn(() => false);
    const off1 = reg(10, fn);
    reg(10, fn);
    off1();
    dismissTopOverlay();
    expect(fn).toHaveBeenCalledTimes(1);
  });
});

function fakeBridge() {
  const calls: Array<[string, unknown]> = [];
  const callbacks = new Map<number, (m: unknown) => void>();
  let resolveRegistration: (v: unknown) => void = () => {};
  let next = 1;
  const bridge: BackBridge = {
    invoke: (cmd: string, args?: unknown) => {
      calls.push([cmd, args]);
      if (cmd === 'plugin:app|register_listener') return new Promise((ok) => (resolveRegistration = ok));
      if (cmd === 'plugin:app|exit') return Promise.reject('Command plugin:app|exit not allowed by ACL');
      return Promise.resolve(null);
    },
    transformCallback: (fn) => {
      callbacks.set(next, fn);
      return next++;
    },
    unregisterCallback: (id) => callbacks.delete(id)
  };
  return { bridge, calls, callbacks, register: () => resolveRegistration(0) };
}

describe('back-button handler', () => {
  it('does nothing outside the shell', () => {
    expect(() => installBackButtonHandler(null)()).not.toThrow();
  });

  it('routes back events to the overlays and asks to exit when nothing is open', async () => {
    const f = fakeBridge();
    const remove = installBackButtonHandler(f.bridge);
    f.register();
    await Promise.resolve();
    const [cmd, args] = f.calls[0] as [string, { event: string; handler: string }];
    expect(cmd).toBe('plugin:app|register_listener');
    expect(args.event).toBe('back-button');
    const id = Number(args.handler.replace('__CHANNEL__:', ''));
    const dismiss = vi.fn(() => true);
    const off = reg(OVERLAY_PRIORITY.connect, dismiss);
    f.callbacks.get(id)!({ index: 0, message: null });
    expect(dismiss).toHaveBeenCalledTimes(1);
    off();
    f.callbacks.get(id)!({ index: 1, message: null });
    expect(f.calls.map((c) => c[0])).toContain('plugin:app|exit');
    remove();
    expect(f.calls.at(-1)?.[0]).toBe('plugin:app|remove_listener');
    await new Promise((ok) => setTimeout(ok, 0)); // the refused exit stays unreported
  });

  it('removes the listener once registration completes when removed before that', async () => {
    const f = fakeBridge();
    const remove = installBackButtonHandler(f.bridge);
    remove();
    expect(f.calls.map((c) => c[0])).toEqual(['plugin:app|register_listener']);
    // A press delivered before the registration's answer arrives finds the handler removed.
    const dismiss = vi.fn(() => false);
    const off = reg(OVERLAY_PRIORITY.connect, dismiss);
    f.callbacks.get(1)!({ index: 0, message: null });
    off();
    expect(dismiss).not.toHaveBeenCalled();
    f.register();
    await Promise.resolve();
    await Promise.resolve();
    expect(f.calls.map((c) => c[0])).toEqual(['plugin:app|register_listener', 'plugin:app|remove_listener']);
  });
});
