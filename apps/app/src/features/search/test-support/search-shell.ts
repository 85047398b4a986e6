// Test support: a fake native bridge answering the catalogue commands from a table of handlers,
// recording every call, with answers the test can hold back and release.
import { vi } from 'vitest';

export type Handler = (args: Record<string, unknown>) => unknown;

export function installFakeShell(handlers: Record<string, Handler>) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    const handler = handlers[cmd];
    if (!handler) throw new Error(`unexpected command ${cmd}`);
    return handler(args);
  });
  const internals = { invoke, transformCallback: () => 1 };
  // Under jsdom the page's own window takes the bridge; in node a bare window stands in.
  if (typeof document !== 'undefined') Object.assign(window, { __KEYLOFT_INTERNALS__: internals });
  else vi.stubGlobal('window', { __KEYLOFT_INTERNALS__: internals });
  return { calls, invoke };
}

/** A promise with its resolve and reject exposed. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

export const bitmidiAnswer = (ids: Array<number | string>, extra: Record<string, unknown> = {}) => ({
  results: ids.map((id) => ({ id, name: `Song ${id}`, slug: `song-${id}` })),
  total: null,
  page: 0,
  pageSize: 50,
  pageTotal: null,
  ...extra
});

export const archiveAnswer = (ids: string[], extra: Record<string, unknown> = {}) => ({
  docs: ids.map((identifier) => ({ identifier, title: `Item ${identifier}` })),
  numFound: null,
  page: 0,
  rows: 50,
  ...extra
});

/** jsdom has no Web Animations: every animation finishes at once. */
export function finishAnimationsAtOnce(): void {
  Element.prototype.animate = function () {
    const a = {
      onfinish: null as null | (() => void),
      playState: 'finished',
      cancel() {},
      finished: Promise.resolve()
    };
    queueMicrotask(() => a.onfinish?.());
    return a as unknown as Animation;
  };
}
