// Keeps the flags fresh: one refresh at start, the next after the time-to-live, back-off after
// failures, nothing planned while the page is hidden.
import { flagsTtlMs, refreshFlags } from './runtime.svelte';

export const FLAGS_RETRY_DELAYS_MS = [60000, 120000, 300000] as const;

export interface FlagsRefreshDeps<T> {
  refresh: () => Promise<'ok' | 'error'>;
  ttlMs: () => number;
  visible: () => boolean;
  schedule: (action: () => void, delay: number) => T;
  cancel: (timer: T) => void;
}

export function createFlagsRefreshScheduler<T>(deps: FlagsRefreshDeps<T>) {
  let timer: T | null = null;
  let errors = 0;
  let stopped = true;
  let inFlight = false;

  function clearTimer(): void {
    if (timer !== null) deps.cancel(timer);
    timer = null;
  }

  function plan(delay: number): void {
    if (stopped || !deps.visible()) return;
    clearTimer();
    timer = deps.schedule(() => {
      timer = null;
      void run(false);
    }, delay);
  }

  async function run(force: boolean): Promise<void> {
    if (stopped || inFlight || (!force && !deps.visible())) return;
    inFlight = true;
    let result: 'ok' | 'error';
    try {
      result = await deps.refresh();
    } catch {
      result = 'error';
    }
    inFlight = false;
    if (stopped || !deps.visible()) return;
    if (result === 'error') {
      const wait = FLAGS_RETRY_DELAYS_MS[Math.min(errors, 2)];
      errors = Math.min(errors + 1, 2);
      plan(wait);
    } else {
      errors = 0;
      plan(deps.ttlMs());
    }
  }

  return {
    start(): Promise<void> {
      stopped = false;
      return run(true);
    },
    stop(): void {
      stopped = true;
      clearTimer();
    },
    onVisible(visible: boolean): Promise<void> | void {
      if (stopped) return;
      if (!visible) return clearTimer();
      return run(true);
    }
  };
}

export function startFlagsRefresh(): () => void {
  if (typeof window === 'undefined' || typeof document === 'undefined') return () => {};
  const visible = () => document.visibilityState !== 'hidden';
  const scheduler = createFlagsRefreshScheduler<ReturnType<typeof setTimeout>>({
    refresh: refreshFlags,
    ttlMs: flagsTtlMs,
    visible,
    schedule: (action, delay) => setTimeout(action, delay),
    cancel: (t) => clearTimeout(t)
  });
  const onChange = () => void scheduler.onVisible(visible());
  document.addEventListener('visibilitychange', onChange);
  void scheduler.start();
  return () => {
    document.removeEventListener('visibilitychange', onChange);
    scheduler.stop();
  };
}
