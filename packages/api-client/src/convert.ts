// Conversion of an audio file on the backend: upload it as a job, poll the job, download the
// finished MIDI file. Every failed request reports its client error code before it throws.
import { configuredApiBase } from './base';
import { apiErrorParts, reportApiErrorCode } from './errors';
import { fetchWithDeadline } from './http';

export const CONVERT_JOB_STATUSES = ['queued', 'running', 'done', 'error'] as const;
export type ConvertJobStatus = (typeof CONVERT_JOB_STATUSES)[number];

export const DEFAULT_CONVERT_POLL_MS = 800;
/** A status or MIDI request that stalls must not keep the job (and its cancel) waiting for ever. */
export const CONVERT_REQUEST_TIMEOUT_MS = 30000;

export interface ConvertJob {
  status: ConvertJobStatus;
  stage?: string;
  progress?: number;
  title?: string;
  error?: { code?: string; message?: string };
  [member: string]: unknown;
}

export class ConvertApiError extends Error {
  readonly status: number;
  readonly code: string;
  constructor(status: number, code: string, message: string) {
    super(message);
    this.name = 'ConvertApiError';
    this.status = status;
    this.code = code;
  }
}

export interface ConvertPollOptions {
  jobId: string;
  intervalMs?: number;
  isCancelled?: () => boolean;
  cancelledError?: () => Error;
  onUpdate?: (job: ConvertJob) => void;
}

type Reader = (res: Response) => Promise<unknown>;

/** One exchange; no answer at all reports "network" and throws a TypeError, as fetch does. */
async function convertFetch(path: string, init: RequestInit, readBody: Reader, timeoutMs?: number) {
  const url = `${configuredApiBase()}${path}`;
  try {
    if (timeoutMs === undefined) {
      const res = await fetch(url, init);
      try {
        return { res, body: await readBody(res), bodyOk: true };
      } catch {
        return { res, body: undefined, bodyOk: false };
      }
    }
    return await fetchWithDeadline(url, init, timeoutMs, readBody);
  } catch (err) {
    reportApiErrorCode('network');
    if (err instanceof TypeError) throw err;
    throw new TypeError(err instanceof Error ? err.message : String(err));
  }
}

const readText: Reader = (res) => res.text();

function readConvertJson(exchange: { res: Response; body: unknown; bodyOk: boolean }): unknown {
  const { res, body, bodyOk } = exchange;
  if (bodyOk && typeof body === 'string') {
    try {
      return JSON.parse(body);
    } catch {
      // falls through to the error below
    }
  }
  reportApiErrorCode('invalid_json');
  throw new ConvertApiError(res.status, 'invalid_json', `HTTP ${res.status}`);
}

function throwIfConvertError(res: Response, body: unknown): void {
  if (res.ok) return;
  const { code, message } = apiErrorParts(body);
  const c = code ?? 'http_error';
  reportApiErrorCode(c);
  throw new ConvertApiError(res.status, c, message ?? `HTTP ${res.status}`);
}

function badResponse(status: number, message: string): ConvertApiError {
  reportApiErrorCode('bad_response');
  return new ConvertApiError(status, 'bad_response', message);
}

export async function startConvertUpload(audio: Blob, fileName = 'audio.bin', engine?: string): Promise<string> {
  const form = new FormData();
  const ownName = typeof File !== 'undefined' && audio instanceof File && audio.name ? audio.name : fileName;
  form.append('audio', audio, ownName);
  if (engine !== undefined) form.append('engine', engine);
  const exchange = await convertFetch('/v1/convert', { method: 'POST', body: form }, readText);
  const body = readConvertJson(exchange);
  throwIfConvertError(exchange.res, body);
  const jobId = (body as { jobId?: unknown } | null)?.jobId;
  if (typeof jobId !== 'string' || jobId === '') throw badResponse(exchange.res.status, 'Missing jobId');
  return jobId;
}

export async function getConvertJob(jobId: string): Promise<ConvertJob> {
  const exchange = await convertFetch(
    `/v1/convert/${encodeURIComponent(jobId)}`,
    { method: 'GET' },
    readText,
    CONVERT_REQUEST_TIMEOUT_MS
  );
  const body = readConvertJson(exchange);
  throwIfConvertError(exchange.res, body);
  const job = { ...(body as ConvertJob) };
  if (!body || typeof body !== 'object' || !(CONVERT_JOB_STATUSES as readonly unknown[]).includes(job.status)) {
    throw badResponse(exchange.res.status, 'Invalid job status');
  }
  if ('title' in job) {
    const title = typeof job.title === 'string' ? job.title.trim() : '';
    if (title === '') delete job.title;
    else job.title = title;
  }
  return job;
}

export function convertMidiUrl(jobId: string): string {
  return `${configuredApiBase()}/v1/convert/${encodeURIComponent(jobId)}/midi`;
}

export async function fetchConvertMidi(jobId: string): Promise<Uint8Array> {
  const { res, body, bodyOk } = await convertFetch(
    `/v1/convert/${encodeURIComponent(jobId)}/midi`,
    { method: 'GET' },
    async (r) => new Uint8Array(await r.arrayBuffer()),
    CONVERT_REQUEST_TIMEOUT_MS
  );
  if (res.ok && bodyOk) return body as Uint8Array;
  let parsed: unknown;
  try {
    parsed = JSON.parse(new TextDecoder().decode(body as Uint8Array));
  } catch {
    reportApiErrorCode('http_error');
    throw new ConvertApiError(res.status, 'http_error', `HTTP ${res.status}`);
  }
  throwIfConvertError(res, parsed);
  // An OK status whose body could not be read.
  reportApiErrorCode('http_error');
  throw new ConvertApiError(res.status, 'http_error', `HTTP ${res.status}`);
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function pollConvertJob(options: ConvertPollOptions): Promise<ConvertJob> {
  const interval = options.intervalMs ?? DEFAULT_CONVERT_POLL_MS;
  for (;;) {
    if (options.isCancelled?.()) throw options.cancelledError ? options.cancelledError() : new Error('cancelled');
    const job = await getConvertJob(options.jobId);
    options.onUpdate?.(job);
    if (job.status === 'done') return job;
    if (job.status === 'error') {
      const code = job.error?.code || 'failed';
      throw new ConvertApiError(500, code, job.error?.message || code);
    }
    await sleep(interval);
  }
}

/** Stage words of a server job as the local-audio flow shows them. */
export function convertStageToAmtStage(stage: unknown): 'prepare' | 'transcribe' | 'write' {
  return stage === 'transcribe' || stage === 'write' ? stage : 'prepare';
}

/** The "local:" code a failed conversion is shown with. */
export function localConvertErrorCode(code: string): string {
  switch (code) {
    case 'decode_failed':
      return 'local:decode';
    case 'too_long':
      return 'local:too_long';
    case 'network':
    case 'http_error':
      return 'local:network';
    default:
      return 'local:failed';
  }
}
