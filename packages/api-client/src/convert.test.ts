import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { startFakeBackend } from '../test-support/fake-backend.mjs';

type Client = typeof import('./index');
type Backend = Awaited<ReturnType<typeof startFakeBackend>>;

let backend: Backend;
let c: Client;
let reported: string[];

beforeAll(async () => {
  backend = await startFakeBackend({ maxStallMs: 5000 });
  vi.resetModules();
  c = await import('./index');
  c.configureApiClient({ getBaseUrl: () => backend.url });
  c.setApiErrorReporter((code) => reported.push(code));
});
afterAll(async () => {
  await backend?.close();
});
afterEach(() => {
  backend.state.modes = {};
  backend.state.errorStatus = 500;
  backend.state.requests.length = 0;
  backend.state.convertUpload = { jobId: 'job-1' };
  backend.state.convertJobs = [{ status: 'done', stage: 'write', progress: 1 }];
});

/** What a call rejects with: the error's name, status and code, and the codes it reported. */
async function failure(run: () => Promise<unknown>) {
  reported = [];
  try {
    await run();
  } catch (err) {
    const e = err as { name?: string; status?: number; code?: string; message?: string };
    return { name: e.name, status: e.status, code: e.code, message: e.message, reported };
  }
  throw new Error('did not fail');
}

describe('conversion client', () => {
  it('uploads the audio and engine as a form, polls to the end and downloads the MIDI bytes', async () => {
    backend.state.convertUpload = { jobId: 'a b/1' };
    backend.state.convertJobs = [
      { status: 'queued', stage: 'decode', progress: 0, title: '   ' },
      { status: 'running', stage: 'transcribe', progress: 0.5, title: ' Prelude ', extra: 7 },
      { status: 'done', stage: 'write', progress: 1, title: 5 }
    ];
    const file = new File([new Uint8Array([1, 2, 3])], 'song.wav');
    const jobId = await c.startConvertUpload(file, 'ignored.bin', 'transkun-ort');
    expect(jobId).toBe('a b/1');
    const upload = backend.requestsTo('/v1/convert')[0];
    expect(upload.headers['content-type']).toMatch(/^multipart\/form-data/);
    expect(upload.body).toMatch(/name="audio"; filename="song.wav"/);
    expect(upload.body).toMatch(/name="engine"\r\n\r\ntranskun-ort\r\n/);

    const updates: unknown[] = [];
    const done = await c.pollConvertJob({ jobId, intervalMs: 5, onUpdate: (j) => updates.push(j) });
    expect(updates).toEqual([
      { status: 'queued', stage: 'decode', progress: 0 },
      { status: 'running', stage: 'transcribe', progress: 0.5, title: 'Prelude', extra: 7 },
      { status: 'done', stage: 'write', progress: 1 }
    ]);
    expect(done.status).toBe('done');
    expect(backend.requestsTo('/v1/convert/a%20b%2F1')).toHaveLength(3);
    expect(c.convertMidiUrl(jobId)).toBe(`${backend.url}/v1/convert/a%20b%2F1/midi`);
    expect(Array.from(await c.fetchConvertMidi(jobId))).toEqual([0x4d, 0x54, 0x68, 0x64]);
  });

  it('names a blob upload by the given file name and sends no engine part without one', async () => {
    await c.startConvertUpload(new Blob([new Uint8Array([1])]), 'take.ogg');
    const { body } = backend.requestsTo('/v1/convert')[0];
    expect(body).toMatch(/filename="take.ogg"/);
    expect(body).not.toMatch(/name="engine"/);
  });

  it.each([
    [
      'a 413 error body',
      () => (
        (backend.state.modes['/v1/convert'] = 'error'),
        (backend.state.errorStatus = 413),
        (backend.state.errorCode = 'too_large')
      ),
      { status: 413, code: 'too_large', reported: ['too_large'], local: 'local:failed' }
    ],
    [
      'a 422 decode failure',
      () => (
        (backend.state.modes['/v1/convert'] = 'error'),
        (backend.state.errorStatus = 422),
        (backend.state.errorCode = 'decode_failed')
      ),
      { status: 422, code: 'decode_failed', reported: ['decode_failed'], local: 'local:decode' }
    ],
    [
      'an HTML error page',
      () => (backend.state.modes['/v1/convert'] = 'http'),
      { status: 502, code: 'invalid_json', reported: ['invalid_json'], local: 'local:failed' }
    ],
    [
      'an answer without a job id',
      () => (backend.state.convertUpload = { jobId: '' }),
      { status: 200, code: 'bad_response', reported: ['bad_response'], local: 'local:failed' }
    ]
  ])('maps %s on upload', async (_, arrange, want) => {
    arrange();
    const got = await failure(() => c.startConvertUpload(new Blob(['x'])));
    expect({ ...got, local: c.localConvertErrorCode(got.code as string) }).toMatchObject({
      name: 'ConvertApiError',
      ...want
    });
  });

  it('maps failed jobs, unknown statuses and unreachable backends', async () => {
    backend.state.convertJobs = [{ status: 'error', error: { code: 'too_long', message: 'over 15 min' } }];
    expect(await failure(() => c.pollConvertJob({ jobId: 'j', intervalMs: 1 }))).toMatchObject({
      status: 500,
      code: 'too_long',
      message: 'over 15 min',
      reported: []
    });
    expect(c.localConvertErrorCode('too_long')).toBe('local:too_long');
    backend.state.convertJobs = [{ status: 'error' }];
    expect(await failure(() => c.pollConvertJob({ jobId: 'j2', intervalMs: 1 }))).toMatchObject({
      code: 'failed',
      message: 'failed'
    });

    backend.state.convertJobs = [{ status: 'finished' }];
    expect(await failure(() => c.getConvertJob('j3'))).toMatchObject({
      code: 'bad_response',
      message: 'Invalid job status',
      reported: ['bad_response']
    });

    backend.state.modes['/v1/convert/j4/midi'] = 'http';
    expect(await failure(() => c.fetchConvertMidi('j4'))).toMatchObject({
      status: 502,
      code: 'http_error',
      reported: ['http_error']
    });
    backend.state.modes['/v1/convert/j4/midi'] = 'error';
    backend.state.errorCode = 'not_ready';
    expect(await failure(() => c.fetchConvertMidi('j4'))).toMatchObject({
      status: 500,
      code: 'not_ready',
      reported: ['not_ready']
    });

    const dead = await startFakeBackend();
    await dead.close();
    c.configureApiClient({ getBaseUrl: () => dead.url });
    try {
      expect(await failure(() => c.getConvertJob('j5'))).toMatchObject({ name: 'TypeError', reported: ['network'] });
    } finally {
      c.configureApiClient({ getBaseUrl: () => backend.url });
    }
    expect(['network', 'http_error', 'internal'].map(c.localConvertErrorCode)).toEqual([
      'local:network',
      'local:network',
      'local:failed'
    ]);
  });

  it('stops polling before the next request once cancelled', async () => {
    backend.state.convertJobs = [{ status: 'running', stage: 'transcribe', progress: 0.1 }];
    let cancelled = false;
    const got = await failure(() =>
      c.pollConvertJob({
        jobId: 'slow',
        intervalMs: 30,
        isCancelled: () => cancelled,
        cancelledError: () => new Error('local:cancelled'),
        onUpdate: () => (cancelled = true)
      })
    );
    expect(got.message).toBe('local:cancelled');
    expect(backend.requestsTo('/v1/convert/slow')).toHaveLength(1);
    expect((await failure(() => c.pollConvertJob({ jobId: 'x', isCancelled: () => true }))).message).toBe('cancelled');
  });

  it.each([
    ['decode', 'prepare'],
    ['transcribe', 'transcribe'],
    ['write', 'write'],
    ['upload', 'prepare'],
    [undefined, 'prepare']
  ])('shows the job stage %s as %s', (stage, want) => {
    expect(c.convertStageToAmtStage(stage)).toBe(want);
  });
});
