// fetch with a deadline that covers the whole exchange, body included.

/** Rejects with the signal's reason once it aborts, even when the work itself ignores the signal. */
function untilAborted<T>(work: Promise<T>, signal: AbortSignal): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(signal.reason);
    if (signal.aborted) return onAbort();
    signal.addEventListener('abort', onAbort, { once: true });
    work.then(
      (v) => {
        signal.removeEventListener('abort', onAbort);
        resolve(v);
      },
      (e) => {
        signal.removeEventListener('abort', onAbort);
        reject(e);
      }
    );
  });
}

export async function fetchWithDeadline(
  url: string,
  init: RequestInit,
  timeoutMs: number,
  readBody: (res: Response) => Promise<unknown>,
  fetchFn: typeof fetch = (input, options) => fetch(input, options)
): Promise<{ res: Response; body: unknown; bodyOk: boolean }> {
  const controller = new AbortController();
  const timer = setTimeout(() => {
    controller.abort(new DOMException(`request timed out after ${timeoutMs} ms`, 'TimeoutError'));
  }, timeoutMs);
  try {
    const res = await untilAborted(fetchFn(url, { ...init, signal: controller.signal }), controller.signal);
    let body: unknown = undefined;
    let bodyOk = true;
    try {
      body = await untilAborted(readBody(res), controller.signal);
    } catch (err) {
      // A deadline hit while reading is a transport failure, not a bad body.
      if (controller.signal.aborted) throw controller.signal.reason ?? err;
      bodyOk = false;
    }
    return { res, body, bodyOk };
  } finally {
    clearTimeout(timer);
  }
}

export async function readJson(res: Response): Promise<unknown> {
  return JSON.parse(await res.text());
}
