(function () {
  'use strict';
  if (!location.href.startsWith(@PAGES@) || window.__KEYLOFT_INTERNALS__) return;
  const KEY = @KEY@;
  const ENDPOINT = @ENDPOINT@;
  const callbacks = new Map();
  let nextCallback = 1;

  function transformCallback(fn, once = false) {
    const id = nextCallback++;
    callbacks.set(id, { fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }
  // Called by the native side with one JSON argument.
  function deliver(id, data) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try {
      entry.fn(data);
    } catch (e) {
      setTimeout(() => { throw e; });
    }
  }

  async function invoke(cmd, args = {}, options = {}) {
    const headers = new Headers((options && options.headers) || {});
    headers.set('X-Keyloft-Key', KEY);
    headers.set('X-Keyloft-Cmd', encodeURIComponent(String(cmd)));
    let body;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      headers.set('Content-Type', 'application/octet-stream');
      body = args;
    } else {
      headers.set('Content-Type', 'application/json');
      body = JSON.stringify(args === undefined ? {} : args);
    }
    let reply;
    try {
      const response = await fetch(ENDPOINT, { method: 'POST', headers, body });
      reply = await response.json();
    } catch (e) {
      throw 'bridge transport failed: ' + (e && e.message ? e.message : String(e));
    }
    if (reply && reply.ok === true) return reply.value;
    throw reply && typeof reply.error === 'string' ? reply.error : 'bridge transport failed';
  }

  // A GET of one of the shell's file routes (a path below /__keyloft__/) with the key; an error
  // answer rejects with its text, as a failed command does. `ok` lists the statuses answered.
  async function fetchRoute(path, headers, ok) {
    let response;
    try {
      // On our scheme also when the pages come from elsewhere (a development build).
      const url = new URL(String(path), ENDPOINT);
      response = await fetch(url, { headers: Object.assign({ 'X-Keyloft-Key': KEY }, headers) });
    } catch (e) {
      throw 'bridge transport failed: ' + (e && e.message ? e.message : String(e));
    }
    if (!ok.includes(response.status)) {
      let text = '';
      try {
        text = await response.text();
      } catch (e) {
        // the status alone is reported below
      }
      throw text || 'bridge transport failed: status ' + response.status;
    }
    try {
      return { response, bytes: await response.arrayBuffer() };
    } catch (e) {
      throw 'bridge transport failed: ' + (e && e.message ? e.message : String(e));
    }
  }

  // The slices in flight over the whole page hold at most SLICE_BUDGET bytes (each counted at
  // the most one answer carries), however many reads the page starts at once: the program and
  // the page hold that much of their answers at most, and the other slices wait their turn.
  const SLICE_BYTES = @SLICE_BYTES@;
  const SLICE_BUDGET = @SLICE_BUDGET@;
  let sliceBytesHeld = 0;
  const waitingSlices = [];
  function admitSlice() {
    if (sliceBytesHeld + SLICE_BYTES <= SLICE_BUDGET) {
      sliceBytesHeld += SLICE_BYTES;
      return Promise.resolve();
    }
    return new Promise((resolve) => waitingSlices.push(resolve));
  }
  function releaseSlice() {
    const next = waitingSlices.shift();
    if (next) next(); // the share passes to the oldest waiting slice
    else sliceBytesHeld -= SLICE_BYTES;
  }

  // One slice from `offset` (the route bounds its length): the status (206, 416 past the end,
  // or 200 when the whole file came), the Content-Range and ETag answered and the bytes.
  async function fetchFileSlice(path, offset) {
    await admitSlice();
    try {
      const { response, bytes } = await fetchRoute(path, { Range: 'bytes=' + Number(offset) + '-' }, [200, 206, 416]);
      const header = (name) => response.headers.get(name) || '';
      return { status: response.status, range: header('Content-Range'), tag: header('ETag'), bytes };
    } finally {
      releaseSlice();
    }
  }

  Object.defineProperty(window, '__KEYLOFT_INTERNALS__', {
    value: Object.freeze({
      invoke,
      fetchFileSlice,
      transformCallback,
      unregisterCallback,
      __deliver: deliver,
      platform: 'linux'
    }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
