// fetch with a deadline that covers the whole exchange, body included.

export async function fetchWithDeadline(
  url: string,
  init: RequestInit,
  timeoutMs: number,
  readBody: (res: Response) => Promise<unknown>
): Promise<{ res: Response; body: unknown; bodyOk: boolean }> {
  const controller = new AbortController();
  const timer = setTimeout(() => {
    controller.abort(new DOMException(`request timed out after ${timeoutMs} ms`, 'TimeoutError'));
  }, timeoutMs);
  try {
    const res = await fetch(url, { ...init, signal: controller.signal });
    let body: unknown = undefined;
    let bodyOk = true;
    try {
      body = await readBody(res);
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
