import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeBackend } from '@keyloft/api-client/test-support';

let backend: Awaited<ReturnType<typeof startFakeBackend>>;
let telemetry: typeof import('$shared/lib/telemetry');
let feedback: typeof import('./index');
let errors: typeof import('$shared/lib/errors');
let flags: typeof import('$shared/lib/flags');
let client: typeof import('@keyloft/api-client');
let store: Map<string, string>;

/** Waits until the fire-and-forget senders have reached the backend. */
async function settle(ms = 150) {
  await new Promise((r) => setTimeout(r, ms));
}

function setAnalytics(on: boolean) {
  store.set(
    'keyloft.flags.v1',
    JSON.stringify({
      fetched_at: '',
      etag: '',
      config_version: 2,
      schema_version: 1,
      ctx_hash: 'x',
      flags: { 'analytics.enabled': on }
    })
  );
  flags.resetFlagsForTests();
}

beforeAll(async () => {
  backend = await startFakeBackend({ maxStallMs: 8000 });
  vi.resetModules();
  vi.stubEnv('VITE_API_BASE', backend.url);
  store = new Map();
  vi.stubGlobal('localStorage', {
    getItem: (k: string) => (store.has(k) ? store.get(k)! : null),
    setItem: (k: string, v: string) => void store.set(k, String(v)),
    removeItem: (k: string) => void store.delete(k)
  });
  telemetry = await import('$shared/lib/telemetry');
  feedback = await import('./index');
  errors = await import('$shared/lib/errors');
  flags = await import('$shared/lib/flags');
  client = await import('@keyloft/api-client');
});
afterAll(async () => {
  vi.unstubAllEnvs();
  vi.unstubAllGlobals();
  await backend?.close();
});
beforeEach(() => {
  store.clear();
  flags.resetFlagsForTests();
  backend.state.modes = {};
  backend.state.requests.length = 0;
});

const events = (): any[] => backend.requestsTo('/v1/events').map((r) => r.body);

describe('feedback', () => {
  it('sends the report with trimmed texts and the build context', async () => {
    const ok = await feedback.submitFeedback({
      screen: 'connect',
      source: 'connect_report',
      message: '  no sound  ',
      contact: ' me@x ',
      connectionType: 'midi',
      connectStage: 'idle',
      lastErrorCode: 'midi:ports'
    });
    expect(ok).toBe(true);
    const [r] = backend.requestsTo('/v1/feedback');
    expect(Object.keys(r.body)).toEqual([
      'userId',
      'appVersion',
      'appKind',
      'installSource',
      'track',
      'platform',
      'screen',
      'source',
      'message',
      'contact',
      'connectionType',
      'connectStage',
      'lastErrorCode',
      'eventTime'
    ]);
    expect(r.body).toMatchObject({
      message: 'no sound',
      contact: 'me@x',
      track: 'release',
      platform: 'linux',
      installSource: 'site'
    });
  });

  it('is false unless the backend stored it', async () => {
    for (const mode of ['not-stored', 'error', 'garbage', 'http']) {
      backend.state.modes['/v1/feedback'] = mode;
      expect(await feedback.submitFeedback({ screen: 'about', source: 'form', message: 'x' }), mode).toBe(false);
    }
  });

  it('sends nothing while analytics is off, not even backend client errors, but feedback still goes', async () => {
    setAnalytics(false);
    expect(await telemetry.trackSongOpen('bitmidi:1')).toBeNull();
    errors.reportError('song:open');
    backend.state.modes['/v1/search/bitmidi'] = 'error';
    await expect(client.searchBitmidi('x')).rejects.toBeTruthy();
    await settle();
    expect(events()).toEqual([]);
    expect(await feedback.submitFeedback({ screen: 'about', source: 'form', message: 'hi' })).toBe(true);
  });
});
