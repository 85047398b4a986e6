// State of the video import form and its presentation helpers. The form owns no job: it shows
// the page's one job record, opens a finished result once per key, and resets the job after
// opening it so the form returns to idle.
import { nextStageEta, type StageEta } from '$shared/lib/amt';
import { reportError } from '$shared/lib/errors';
import type { Translate } from '$shared/lib/i18n';
import { parseMidiPiece, type Piece } from '$shared/lib/music';
import { trackSongOpen } from '$shared/lib/telemetry';
import { base64ToBytes, youtubeErrorMessage, youtubeErrorRetryable, parseYoutubeUrl } from '$shared/lib/youtube';
import {
  getYoutubeJob,
  isYoutubeJobActive,
  resetYoutubeJob,
  setYoutubeJobEngine,
  startYoutubeJob,
  subscribeYoutubeJob,
  type YoutubeJobState
} from './job';
import { amtStageText, formatEta, progressPct } from './progress';
import { youtubeSongContentId } from './transcriber';

const S = 'search.youtube.status.';

export function youtubeJobStatusText(job: YoutubeJobState, t: Translate): string {
  switch (job.status) {
    case 'queued':
      return t(`${S}queued`);
    case 'running': {
      if (job.amtStage) return amtStageText(job.amtStage, job.progress, t);
      const pct = progressPct(job.progress);
      if (job.phase === 'engine') return pct === null ? t(`${S}preparingEngine`) : t(`${S}preparingEnginePct`, { pct });
      if (job.phase === 'amt') return pct === null ? t(`${S}transcribing`) : t(`${S}transcribingPct`, { pct });
      if (job.fetchStage === 'tools') return t(`${S}fetchTools`);
      if (job.fetchStage === 'probe') return t(`${S}fetchProbe`);
      if (job.fetchStage === 'extract') return t(`${S}fetchExtract`);
      return pct === null ? t(`${S}fetching`) : t(`${S}fetchingPct`, { pct });
    }
    case 'done':
      return t(`${S}done`);
    case 'error':
      return youtubeErrorMessage(job.message, t);
    default:
      return '';
  }
}

export function youtubeJobStatusLine(job: YoutubeJobState, etaLabel: string | null, t: Translate): string {
  const text = youtubeJobStatusText(job, t);
  return etaLabel ? `${text} · ${etaLabel}` : text;
}

export interface EtaState {
  label: string | null;
  clock: StageEta | null;
}

export function createEtaState(): EtaState {
  return { label: null, clock: null };
}

/** The time left of the running stage; each stage has its own clock. */
export function updateEtaState(job: YoutubeJobState, prev: EtaState, t: Translate, now: number = Date.now()): EtaState {
  if (job.status !== 'running') return createEtaState();
  const stage = `${job.phase ?? 'fetch'}:${job.fetchStage ?? ''}:${job.amtStage ?? ''}`;
  const clock = nextStageEta(prev.clock, stage, job.progress, now);
  return { label: clock.etaMs === null ? null : formatEta(clock.etaMs, t), clock };
}

const UNSAFE_FILE_CHARS = /[/\\?%*:|"<>]/g;

export function youtubeMidiFileName(job: YoutubeJobState): string {
  if (job.title) return `${job.title.replace(UNSAFE_FILE_CHARS, '_')}.mid`;
  return job.fileName || 'youtube.mid';
}

export type YoutubeJobOpen =
  { kind: 'ok'; piece: Piece; fileName: string; key: string } | { kind: 'skip' } | { kind: 'error'; message: string };

export function openYoutubeJobResult(job: YoutubeJobState, lastKey: string | null, t: Translate): YoutubeJobOpen {
  if (!job.midiBase64) return { kind: 'skip' };
  const key = job.midiPath || job.videoId || '';
  if (key === '' || key === lastKey) return { kind: 'skip' };
  try {
    const piece = parseMidiPiece(base64ToBytes(job.midiBase64));
    if (job.videoId) void trackSongOpen(youtubeSongContentId(job.videoId));
    return { kind: 'ok', piece, fileName: youtubeMidiFileName(job), key };
  } catch (err) {
    reportError('song:parse');
    const reason = err instanceof Error ? err.message.trim() : typeof err === 'string' ? err.trim() : '';
    return {
      kind: 'error',
      message: reason ? t('search.youtube.error.parseWithReason', { message: reason }) : t('search.youtube.error.parse')
    };
  }
}

export interface YoutubeImportFormProps {
  engine: () => string;
  available: () => boolean;
  onOpened: (piece: Piece, fileName: string) => void;
  translate: Translate;
  now?: () => number;
}

/** What the form shows as its error: a text made in the current locale when drawn. */
type ErrorView = (t: Translate) => string;

export function createYoutubeImportForm(props: YoutubeImportFormProps) {
  const s = $state({
    url: '',
    error: null as ErrorView | null,
    job: null as YoutubeJobState | null,
    lastKey: null as string | null,
    eta: createEtaState()
  });
  const now = props.now ?? (() => Date.now());

  function onRecord(record: YoutubeJobState): void {
    const was = s.job?.status;
    const finished = (was === 'queued' || was === 'running') && record.status === 'done';
    s.job = record;
    s.eta = updateEtaState(record, s.eta, props.translate, now());
    if (!finished) return;
    const r = openYoutubeJobResult(record, s.lastKey, props.translate);
    if (r.kind === 'skip') return;
    if (r.kind === 'error') {
      s.error = () => r.message;
      return;
    }
    s.lastKey = r.key;
    s.error = null;
    props.onOpened(r.piece, r.fileName);
    resetYoutubeJob();
  }

  function busy(): boolean {
    return isYoutubeJobActive(s.job?.status ?? 'idle');
  }

  function startConvert(url: string, videoId: string): boolean {
    if (busy()) return false;
    s.error = null;
    s.lastKey = null;
    setYoutubeJobEngine(props.engine());
    startYoutubeJob(url, videoId);
    return true;
  }

  function submit(): void {
    if (!props.available() || busy()) return;
    const parsed = parseYoutubeUrl(s.url);
    if (!parsed.ok) {
      const empty = parsed.reason === 'empty';
      reportError(empty ? 'youtube:url_empty' : 'youtube:url_invalid');
      s.error = (t) => t(empty ? 'search.youtube.error.urlEmpty' : 'search.youtube.error.urlInvalid');
      return;
    }
    s.url = parsed.canonicalUrl;
    startConvert(parsed.canonicalUrl, parsed.videoId);
  }

  function cancel(): void {
    resetYoutubeJob();
    s.error = null;
    s.lastKey = null;
  }

  /** A failed job Retry can help: not one that ends the same way every time (missing tools). */
  function canRetry(): boolean {
    const job = s.job;
    return !!job && job.status === 'error' && !!job.url && !!job.videoId && youtubeErrorRetryable(job.message);
  }

  function retry(): void {
    const job = s.job;
    if (!canRetry() || !job?.url || !job.videoId) return;
    startConvert(job.url, job.videoId);
  }

  function setPlatformUnavailable(): void {
    reportError('youtube:platform');
    s.error = (t) => youtubeErrorMessage('youtube:platform', t);
  }

  function clearError(): void {
    s.error = null;
  }

  /** Subscribes to the job; the returned function unsubscribes. */
  function mount(initialUrl = ''): () => void {
    if (initialUrl.trim() !== '') s.url = initialUrl;
    return subscribeYoutubeJob(onRecord);
  }

  function errorText(t: Translate): string | null {
    return s.error ? s.error(t) : null;
  }

  function statusLine(t: Translate): string {
    return youtubeJobStatusLine(s.job ?? getYoutubeJob(), s.eta.label, t);
  }

  return {
    state: s,
    mount,
    busy,
    submit,
    startConvert,
    cancel,
    canRetry,
    retry,
    setPlatformUnavailable,
    clearError,
    errorText,
    statusLine
  };
}

export type YoutubeImportFormState = ReturnType<typeof createYoutubeImportForm>;
