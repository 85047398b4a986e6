// A scripted stand-in for the shell's bridge in the video tests: each command is answered by its
// script, or waits until the test settles it by hand; events are emitted to the page's listeners.
export interface VideoShellCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Script = (args: Record<string, unknown>) => unknown;

interface Waiting {
  cmd: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

export function fakeVideoShell(scripts: Record<string, Script> = {}) {
  const calls: VideoShellCall[] = [];
  const waiting: Waiting[] = [];
  const callbacks = new Map<number, (raw: unknown) => void>();
  const listeners = new Map<number, { event: string; callbackId: number }>();
  let nextId = 1;
  const internals = {
    invoke: (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
      calls.push({ cmd, args });
      if (cmd === 'plugin:event|listen') {
        const eventId = nextId++;
        listeners.set(eventId, { event: String(args.event), callbackId: Number(args.handler) });
        return Promise.resolve(eventId);
      }
      if (cmd === 'plugin:event|unlisten') {
        listeners.delete(Number(args.eventId));
        return Promise.resolve(null);
      }
      const script = scripts[cmd];
      if (script) {
        try {
          return Promise.resolve(script(args));
        } catch (err) {
          return Promise.reject(err);
        }
      }
      return new Promise((resolve, reject) => waiting.push({ cmd, args, resolve, reject }));
    },
    transformCallback: (fn: (raw: unknown) => void) => {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: (id: number) => void callbacks.delete(id),
    platform: 'linux'
  };

  function take(cmd: string): Waiting {
    const i = waiting.findIndex((w) => w.cmd === cmd);
    if (i < 0) throw new Error(`no call of ${cmd} is waiting`);
    return waiting.splice(i, 1)[0];
  }

  return {
    calls,
    window: { __KEYLOFT_INTERNALS__: internals },
    names: () => calls.map((c) => c.cmd),
    isWaiting: (cmd: string) => waiting.some((w) => w.cmd === cmd),
    listening: (event: string) => [...listeners.values()].filter((l) => l.event === event).length,
    /** Answers the oldest waiting call of `cmd`. */
    resolve(cmd: string, value: unknown): Record<string, unknown> {
      const w = take(cmd);
      w.resolve(value);
      return w.args;
    },
    reject(cmd: string, error: unknown): Record<string, unknown> {
      const w = take(cmd);
      w.reject(error);
      return w.args;
    },
    emit(event: string, payload: unknown): void {
      for (const [id, l] of listeners) {
        if (l.event === event) callbacks.get(l.callbackId)?.({ event, id, payload });
      }
    }
  };
}

export type FakeVideoShell = ReturnType<typeof fakeVideoShell>;
