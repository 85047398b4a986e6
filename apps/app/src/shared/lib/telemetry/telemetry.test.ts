import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeBackend } from '@keyloft/api-client/test-support';

let backend: Awaited<ReturnType<typeof startFakeBackend>>;
let telemetry: typeof import('./index');
let errors: typeof import('../errors');
let flags: typeof import('../flags');
let client: typeof import('@keyloft/api-client');
let store: Map<string, string>;

/** Waits until the fire-and-forget senders have reached the backend. */
async function settle(ms = 150) {
  await new Promise((r) => setTimeout(r, ms));
}

/** Waits until the backend holds `count` events; a loaded machine may take longer than a settle. */
async function eventsArrived(count: number, ms = 5000) {
  const end = Date.now() + ms;
  while (events().length < count && Date.now() < end) await settle(20);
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
  telemetry = await import('./index');
  errors = await import('../errors');
  flags = await import('../flags');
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

describe('telemetry events', () => {
  it("sends an event with the identity members in order and nothing of the user's", async () => {
    expect(await telemetry.trackSongOpen('bitmidi:123')).toEqual({ stored: true });
    const [e] = events();
    expect(Object.keys(e)).toEqual([
      'eventName',
      'userId',
      'appVersion',
      'appKind',
      'installSource',
      'eventTime',
      'properties'
    ]);
    expect(e).toMatchObject({
      eventName: 'song_open',
      appVersion: 'dev',
      appKind: 'app',
      installSource: 'site',
      properties: { content_id: 'bitmidi:123' }
    });
    expect(e.userId).toBe(store.get('keyloft.install-id'));
    expect(e.eventTime).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it('sends nothing for values that do not qualify', async () => {
    for (const s of [0.999, Infinity, NaN, '5' as unknown as number]) {
      expect(await telemetry.trackPracticeSeconds(s)).toBeNull();
    }
    expect(await telemetry.trackSongOpen(null)).toBeNull();
    expect(await telemetry.trackSongOpen('')).toBeNull();
    expect(await telemetry.trackClientError('Saved MIDI not found')).toBeNull();
    expect(events()).toEqual([]);
    await telemetry.trackPracticeSeconds(1);
    await telemetry.trackPracticeSeconds(12.34567);
    expect(events().map((e: { value: number }) => e.value)).toEqual([1, 12.346]);
  });

  it('adds the error code of a failed conversion only when the text has one', async () => {
    await telemetry.trackConvert('convert_fail', 'youtube:private · HTTP 403');
    await telemetry.trackConvert('convert_fail', 'Something broke');
    await telemetry.trackConvert('convert_ok');
    const [a, b, c] = events();
    expect(a.properties).toEqual({ error_code: 'youtube:private' });
    expect(b.properties).toBeUndefined();
    expect(c).toMatchObject({ eventName: 'convert_ok' });
    expect(c.properties).toBeUndefined();
  });

  it('ends quietly in null whatever the backend does', async () => {
    for (const mode of ['error', 'http', 'garbage', 'not-stored']) {
      backend.state.modes['/v1/events'] = mode;
      const r = await telemetry.trackSongOpen('local:x');
      expect(r === null || r.stored === false, mode).toBe(true);
    }
  });
});

describe('reporting errors', () => {
  it('reports coded failures as client_error and never cancellations', async () => {
    for (const text of ['local:cancelled', 'CANCELLED · by user', 'Local:Cancelled', '', 'Saved MIDI not found']) {
      errors.reportError(text);
    }
    await settle();
    expect(events()).toEqual([]);
    errors.reportError('song:not_midi · header missing');
    backend.state.modes['/v1/search/archive'] = 'garbage';
    await expect(client.searchArchive('x')).rejects.toBeTruthy();
    await eventsArrived(2);
    expect(events().map((e: { properties: unknown }) => e.properties)).toEqual([
      { error_code: 'song:not_midi' },
      { error_code: 'invalid_json' }
    ]);
  });

  it('returns at once and swallows a dead backend', async () => {
    backend.state.modes['/v1/events'] = 'stall';
    const t0 = Date.now();
    expect(errors.reportError('network')).toBeUndefined();
    expect(Date.now() - t0).toBeLessThan(50);
  });
});
