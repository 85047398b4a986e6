// Page-side bindings of the native window shell's bridge. Every native call in the pages goes
// through here, so a plain browser (tests, `vite dev`) gets a clear rejection or a fall-back
// instead of a crash. Names, arguments and answers are typed by the contract.
import type { CommandAnswer, CommandArgsParam, CommandName, EventName, EventPayload } from './contract';

/** A ranged answer of a file route: 206 with `range` "bytes first-last/size", 416 past the end. */
export interface FileSlice {
  status: number;
  range: string;
  tag: string;
  bytes: ArrayBuffer;
}

export interface ShellInternals {
  invoke(cmd: string, args?: Record<string, unknown>, options?: Record<string, unknown>): Promise<unknown>;
  transformCallback(fn: (value: unknown) => void, once?: boolean): number;
  unregisterCallback?(id: number): void;
  /** One bounded slice of a file route's file from `offset`, or a rejection with its error text. */
  fetchFileSlice?(path: string, offset: number): Promise<FileSlice>;
  platform?: string;
}

declare global {
  interface Window {
    __KEYLOFT_INTERNALS__?: ShellInternals;
  }
}

export function internals(): ShellInternals | null {
  if (typeof window === 'undefined') return null;
  const value = (window as Window).__KEYLOFT_INTERNALS__;
  return value && typeof value === 'object' ? value : null;
}

/** True when the page runs inside the window shell (the shell injected its internals). */
export function isShellRuntime(): boolean {
  return internals() !== null;
}

export class ShellUnavailableError extends Error {
  constructor(cmd: string) {
    super(`Native command "${cmd}" is not available outside the desktop app`);
    this.name = 'ShellUnavailableError';
  }
}

let localCallbackId = 0;

/**
 * A callback the native side can send messages to. Messages arrive as {index, message}; the
 * bridge may deliver them out of order, so they are handed on strictly by index.
 */
export class Channel<T = unknown> {
  readonly id: number;
  #handler: (message: T) => void = () => {};
  #next = 0;
  #early = new Map<number, T>();

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.#handler = onmessage;
    const shell = internals();
    // Outside the shell nothing can ever send to it; the id only has to be unique.
    this.id = shell ? shell.transformCallback((raw) => this.#receive(raw)) : --localCallbackId;
  }

  set onmessage(handler: (message: T) => void) {
    this.#handler = handler;
  }

  get onmessage(): (message: T) => void {
    return this.#handler;
  }

  #receive(raw: unknown): void {
    if (!raw || typeof raw !== 'object') return;
    const { index, message } = raw as { index?: unknown; message?: T };
    if (typeof index !== 'number' || !Number.isInteger(index) || index < this.#next) return;
    this.#early.set(index, message as T);
    // A handler that throws must not hold back the messages already waiting behind its own:
    // they are still handed on, and the first error is raised once they all are.
    let failed = false;
    let failure: unknown;
    while (this.#early.has(this.#next)) {
      const next = this.#early.get(this.#next) as T;
      this.#early.delete(this.#next);
      this.#next += 1;
      try {
        this.#handler(next);
      } catch (err) {
        if (!failed) failure = err;
        failed = true;
      }
    }
    if (failed) throw failure;
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

function serializeArgs(value: unknown): unknown {
  if (value instanceof Channel) return value.toJSON();
  if (Array.isArray(value)) return value.map(serializeArgs);
  if (value && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype) {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = serializeArgs(v);
    return out;
  }
  return value;
}

/** The answer as the contract types it, or as the caller asks to read it (often `unknown`). */
type Answer<A, C extends CommandName> = [A] extends [never] ? CommandAnswer<C> : A;

/**
 * Calls a native command; rejects with the command's error text, or outside the shell. The
 * answer has the contract's type; `invokeCommand<unknown>(...)` reads it as unknown instead, for
 * callers that check it field by field.
 */
export function invokeCommand<A = never, C extends CommandName = CommandName>(
  cmd: C,
  ...rest: CommandArgsParam<C>
): Promise<Answer<A, C>> {
  const shell = internals();
  if (!shell) return Promise.reject(new ShellUnavailableError(cmd));
  const args = rest[0] ?? {};
  try {
    return Promise.resolve(shell.invoke(cmd, serializeArgs(args) as Record<string, unknown>)) as Promise<Answer<A, C>>;
  } catch (err) {
    return Promise.reject(err);
  }
}

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type Unlisten = () => void;

/** The payload as the contract types it, or as the caller asks to read it. */
type Payload<P, E extends EventName> = [P] extends [never] ? EventPayload<E> : P;

/**
 * Listens to an event the native side emits to every page. Outside the shell nothing is ever
 * emitted, so the returned unlisten does nothing.
 */
export async function listen<P = never, E extends EventName = EventName>(
  event: E,
  handler: (event: ShellEvent<Payload<P, E>>) => void
): Promise<Unlisten> {
  const shell = internals();
  if (!shell) return () => {};
  const callbackId = shell.transformCallback((raw) => handler(raw as ShellEvent<Payload<P, E>>));
  let eventId: unknown;
  try {
    eventId = await shell.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: callbackId });
  } catch (err) {
    shell.unregisterCallback?.(callbackId);
    throw err;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    shell.unregisterCallback?.(callbackId);
    Promise.resolve(shell.invoke('plugin:event|unlisten', { event, eventId })).catch(() => {});
  };
}

/** The application's version from the shell; "—" outside it or when the call fails. */
export async function getAppVersion(): Promise<string> {
  if (!isShellRuntime()) return '—';
  try {
    const v = await invokeCommand<unknown>('plugin:app|version');
    return typeof v === 'string' && v.trim() !== '' ? v : '—';
  } catch {
    return '—';
  }
}
