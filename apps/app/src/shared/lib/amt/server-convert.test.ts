import { configureApiClient } from '@keyloft/api-client';
import { startFakeBackend } from '@keyloft/api-client/test-support';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { applyDeveloperSettings } from '../debug';
import { runLocalAudioAmtViaApi, toLocalConvertError } from './server-convert';

type Backend = Awaited<ReturnType<typeof startFakeBackend>>;
let backend: Backend;

beforeAll(async () => {
  backend = await startFakeBackend({ maxStallMs: 5000 });
  configureApiClient({ getBaseUrl: () => backend.url });
});
afterAll(() => backend?.close());
afterEach(() => {
  applyDeveloperSettings(null);
  backend.state.modes = {};
  backend.state.requests.length = 0;
  backend.state.convertJobs = [{ status: 'done', stage: 'write', progress: 1 }];
});

function services() {
  return {
    localAudioIdentity: vi.fn(async () => ({ id: 'abcd', title: 'Take' })),
    importTranscribedLocalMidi: vi.fn(async (midi: Uint8Array, id: string, title: string, engine: string) => ({
      midi: Array.from(midi),
      id,
      title,
      engine
    }))
  };
}

describe('runLocalAudioAmtViaApi', () => {
  it('uploads with the server engine, follows the job and saves the MIDI it answers', async () => {
    backend.state.convertJobs = [
      { status: 'running', stage: 'decode', progress: -1 },
      { status: 'running', stage: 'transcribe', progress: 0.4 },
      { status: 'done', stage: 'write', progress: 1 }
    ];
    const s = services();
    const stages: string[] = [];
    const progress: number[] = [];
    const song = await runLocalAudioAmtViaApi(
      new Uint8Array([1, 2]),
      'take.wav',
      { onStage: (st) => stages.push(st), onProgress: (p) => progress.push(p) },
      'basic-pitch-tfjs',
      s
    );
    expect(song).toEqual({ midi: [0x4d, 0x54, 0x68, 0x64], id: 'abcd', title: 'Take', engine: 'basic-pitch-ort' });
    expect(stages).toEqual(['prepare', 'prepare', 'transcribe', 'write', 'write']);
    expect(progress).toEqual([0, 0.4, 1]);
    expect(backend.requestsTo('/v1/convert')[0].body).toMatch(/basic-pitch-ort/);
  });

  it.each([
    [
      'a job that fails with too_long',
      () => (backend.state.convertJobs = [{ status: 'error', error: { code: 'too_long' } }]),
      'local:too_long'
    ],
    [
      'a decode failure on upload',
      () => (
        (backend.state.modes['/v1/convert'] = 'error'),
        (backend.state.errorStatus = 422),
        (backend.state.errorCode = 'decode_failed')
      ),
      'local:decode'
    ],
    ['an HTML error page on upload', () => (backend.state.modes['/v1/convert'] = 'http'), 'local:failed'],
    ['a status the client does not know', () => (backend.state.convertJobs = [{ status: 'finished' }]), 'local:failed']
  ])('ends %s as %s', async (_, arrange, code) => {
    arrange();
    const s = services();
    await expect(runLocalAudioAmtViaApi(new Uint8Array([1]), 'a.wav', {}, 'transkun-ort', s)).rejects.toThrow(
      new RegExp(`^${code}$`)
    );
    expect(s.importTranscribedLocalMidi).not.toHaveBeenCalled();
    backend.state.errorStatus = 500;
  });

  it('is cancelled before the upload, and between polls without a further request', async () => {
    await expect(
      runLocalAudioAmtViaApi(new Uint8Array([1]), 'a.wav', { isCancelled: () => true }, 'x', services())
    ).rejects.toThrow(/^local:cancelled$/);
    expect(backend.state.requests).toHaveLength(0);

    backend.state.convertJobs = [{ status: 'running', stage: 'transcribe', progress: 0.1 }];
    let stop = false;
    await expect(
      runLocalAudioAmtViaApi(
        new Uint8Array([1]),
        'a.wav',
        { isCancelled: () => stop, onProgress: () => (stop = true) },
        'x',
        services()
      )
    ).rejects.toThrow(/^local:cancelled$/);
    expect(backend.requestsTo('/v1/convert/job-1')).toHaveLength(1);
  });

  it('maps thrown values and adds the detail while debugging', () => {
    expect((toLocalConvertError(new TypeError('Failed to fetch')) as Error).message).toBe('local:network');
    expect(toLocalConvertError('boom')).toEqual(new Error('local:failed'));
    const other = new Error('local:cancelled');
    expect(toLocalConvertError(other)).toBe(other);
    applyDeveloperSettings({ debug: true });
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    expect((toLocalConvertError(new TypeError('Failed to fetch')) as Error).message).toBe(
      'local:network · Failed to fetch'
    );
    expect(log).toHaveBeenCalledWith('[kloft:local-convert]', 'local:network · Failed to fetch', expect.any(TypeError));
    log.mockRestore();
  });
});
