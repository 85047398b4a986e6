// A stand-in for the Keyloft backend on loopback, for unit and browser tests. It serves flags
// with an ETag (and 304 on If-None-Match), records events and feedback, answers catalogue
// searches, and can be switched per route to fail, send garbage or stall.
import { createServer } from 'node:http';

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
  'Access-Control-Allow-Headers': 'Content-Type, Accept, X-Install-Id, If-None-Match',
  'Access-Control-Expose-Headers': 'ETag',
  'Access-Control-Max-Age': '600'
};

/**
 * Modes per route: "ok" (default), "error" (`errorStatus`, 500 unless set, with an error body), "http" (502, no JSON),
 * "garbage" (200 with a body that is not JSON), "stall" (never answers), "stall-body" (headers,
 * then nothing), "not-stored" (200 {stored:false}). `state.delayMs` holds back every answer.
 */
/**
 * @typedef {{ method: string, path: string, query: Record<string, string>, headers: Record<string, any>, body: any }} RecordedRequest
 * @typedef {{ modes: Record<string, string>, flags: any, configVersion: number, ttlS: any, etag: string,
 *   errorCode: string, errorStatus: number, searchResults: any[], delayMs: number, requests: RecordedRequest[], preflights: string[],
 *   convertUpload: any, convertJobs: any[], convertMidi: Uint8Array }} BackendState
 */
/** A storage in memory with the browser storage's three calls; `data` shows what it holds. */
export function memoryStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    /** @param {string} k */
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    /** @param {string} k @param {string} v */
    setItem: (k, v) => void data.set(k, String(v)),
    /** @param {string} k */
    removeItem: (k) => void data.delete(k)
  };
}

export async function startFakeBackend({ maxStallMs = 30000 } = {}) {
  /** @type {BackendState} */
  const state = {
    modes: {},
    flags: { 'feedback.enabled': true },
    configVersion: 1,
    ttlS: 60,
    etag: '"v1"',
    errorCode: 'upstream',
    errorStatus: 500,
    searchResults: [{ id: 'a1', title: 'Minuet in G', source: 'bitmidi', meta: { slug: 'minuet-in-g' } }],
    delayMs: 0,
    requests: [],
    preflights: [],
    convertUpload: { jobId: 'job-1' },
    convertJobs: [{ status: 'done', stage: 'write', progress: 1 }],
    convertMidi: new Uint8Array([0x4d, 0x54, 0x68, 0x64])
  };
  const sockets = new Set();

  function send(res, status, body, headers = {}) {
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    res.writeHead(status, { ...CORS, 'Content-Type': 'application/json', ...headers });
    res.end(text);
  }

  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    let raw = '';
    req.on('data', (c) => (raw += c));
    req.on('end', () => {
      if (req.method === 'OPTIONS') {
        state.preflights.push(url.pathname);
        res.writeHead(204, CORS).end();
        return;
      }
      let body = null;
      try {
        body = raw ? JSON.parse(raw) : null;
      } catch {
        body = raw;
      }
      state.requests.push({
        method: req.method,
        path: url.pathname,
        query: Object.fromEntries(url.searchParams),
        headers: req.headers,
        body
      });
      const mode = state.modes[url.pathname] ?? 'ok';
      if (mode === 'stall') {
        setTimeout(() => res.destroy(), maxStallMs).unref();
        return;
      }
      if (mode === 'stall-body') {
        res.writeHead(200, { ...CORS, 'Content-Type': 'application/json' });
        res.write('{"stored":');
        setTimeout(() => res.destroy(), maxStallMs).unref();
        return;
      }
      if (mode === 'error')
        return send(res, state.errorStatus, { error: { code: state.errorCode, message: 'backend failed' } });
      if (mode === 'http') return send(res, 502, '<html>Bad gateway</html>', { 'Content-Type': 'text/html' });
      if (mode === 'garbage') return send(res, 200, '{"not json', { 'Content-Type': 'text/plain' });
      if (state.delayMs > 0) setTimeout(() => route(req, res, url, mode), state.delayMs).unref();
      else route(req, res, url, mode);
    });
  });

  function route(req, res, url, mode) {
    if (req.method === 'GET' && url.pathname === '/v1/flags') {
      if (req.headers['if-none-match'] === state.etag) {
        res.writeHead(304, { ...CORS, ETag: state.etag }).end();
        return;
      }
      return send(
        res,
        200,
        { schema_version: 1, config_version: state.configVersion, flags: state.flags, ttl_s: state.ttlS },
        { ETag: state.etag }
      );
    }
    if (req.method === 'POST' && (url.pathname === '/v1/events' || url.pathname === '/v1/feedback')) {
      return send(res, 200, { stored: mode !== 'not-stored' });
    }
    if (req.method === 'GET' && (url.pathname === '/v1/search/bitmidi' || url.pathname === '/v1/search/archive')) {
      const source = url.pathname.endsWith('bitmidi') ? 'bitmidi' : 'archive';
      const page = Number(url.searchParams.get('page') ?? 0);
      return send(res, 200, {
        results: state.searchResults.map((r) => ({ ...r, source })),
        total: state.searchResults.length,
        hasMore: false,
        page,
        pageSize: 20
      });
    }
    if (url.pathname.startsWith('/v1/convert')) return routeConvert(req, res, url);
    send(res, 404, { error: { code: 'not_found', message: 'no such route' } });
  }

  function routeConvert(req, res, url) {
    const parts = url.pathname.split('/').slice(3).map(decodeURIComponent);
    if (req.method === 'POST' && parts.length === 0) return send(res, 200, state.convertUpload);
    if (req.method === 'GET' && parts.length === 1) {
      const polls = state.requests.filter((r) => r.path === url.pathname).length;
      return send(res, 200, state.convertJobs[Math.min(polls, state.convertJobs.length) - 1]);
    }
    if (req.method === 'GET' && parts.length === 2 && parts[1] === 'midi') {
      res.writeHead(200, { ...CORS, 'Content-Type': 'audio/midi' });
      return res.end(Buffer.from(state.convertMidi));
    }
    send(res, 404, { error: { code: 'not_found', message: 'no such route' } });
  }

  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    state,
    /** @param {string} path @returns {RecordedRequest[]} */
    requestsTo: (path) => state.requests.filter((r) => r.path === path),
    close: () =>
      new Promise((ok) => {
        for (const s of sockets) s.destroy();
        server.close(() => ok());
      })
  };
}
