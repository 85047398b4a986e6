// A set of listeners for one kind of message, shared by the session implementations.

export interface ListenerSet<T> {
  readonly size: number;
  /** Adds a listener; the returned function removes it (calling it again does nothing). */
  add(listener: (value: T) => void): () => void;
  /**
   * Hands the value to every listener present when it started. A listener that throws does not
   * keep the value from the others; the first error is raised once all had it.
   */
  emit(value: T): void;
  clear(): void;
}

export function createListenerSet<T>(): ListenerSet<T> {
  const listeners = new Set<(value: T) => void>();
  return {
    get size() {
      return listeners.size;
    },
    add(listener) {
      // Wrapped, so adding the same function twice gives two independent subscriptions.
      const entry = (value: T) => listener(value);
      listeners.add(entry);
      return () => void listeners.delete(entry);
    },
    emit(value) {
      let failed = false;
      let failure: unknown;
      for (const listener of [...listeners]) {
        if (!listeners.has(listener)) continue;
        try {
          listener(value);
        } catch (err) {
          if (!failed) failure = err;
          failed = true;
        }
      }
      if (failed) throw failure;
    },
    clear() {
      listeners.clear();
    }
  };
}
