import { mount } from 'svelte';
import '@keyloft/ui/styles/app.css';
import { setLocale } from '$shared/lib/i18n';
import { YoutubeImportForm, getYoutubeJob, startYoutubeJob } from '$features/video-import';

// A test-only page: the video import form over a scripted shell. The address picks the theme,
// the UI form, the language and the job's state ("idle", "download", "probe", "error").
const params = new URLSearchParams(location.search);
const root = document.documentElement;
root.dataset.theme = params.get('theme') ?? 'light';
root.dataset.uiPlatform = params.get('ui') ?? 'desktop';
if (params.get('lang') === 'ru') setLocale('ru');

type Listener = { event: string; callback: (raw: unknown) => void };
const callbacks = new Map<number, (raw: unknown) => void>();
const listeners: Listener[] = [];
let nextId = 1;
const failFetch = params.get('state') === 'error';
(window as unknown as { __KEYLOFT_INTERNALS__: unknown }).__KEYLOFT_INTERNALS__ = {
  invoke: (cmd: string, args: Record<string, unknown> = {}) => {
    if (cmd === 'plugin:event|listen') {
      const cb = callbacks.get(Number(args.handler));
      if (cb) listeners.push({ event: String(args.event), callback: cb });
      return Promise.resolve(nextId++);
    }
    if (cmd === 'youtube_read_midi') return Promise.resolve(null);
    if (cmd === 'youtube_fetch_audio' && failFetch) return Promise.reject('youtube:age_restricted');
    return new Promise(() => {});
  },
  transformCallback: (fn: (raw: unknown) => void) => {
    const id = nextId++;
    callbacks.set(id, fn);
    return id;
  },
  platform: 'linux'
};

function emit(payload: unknown): void {
  for (const l of listeners) if (l.event === 'youtube-fetch-progress') l.callback({ event: l.event, id: 0, payload });
}

const target = document.getElementById('app')!;
target.style.maxWidth = '34rem';
target.style.padding = '1rem';
mount(YoutubeImportForm, {
  target,
  props: { onOpened: () => {}, showUrlField: params.get('field') !== 'no', initialUrl: 'https://youtu.be/dQw4w9WgXcQ' }
});

const state = params.get('state') ?? 'idle';
if (state !== 'idle') startYoutubeJob('https://www.youtube.com/watch?v=dQw4w9WgXcQ', 'dQw4w9WgXcQ');
const ready = () => (target.dataset.ready = '1');
async function drive(): Promise<void> {
  if (state === 'download' || state === 'probe') {
    while (listeners.length === 0) await new Promise((r) => setTimeout(r, 10));
    if (state === 'probe') emit({ videoId: 'dQw4w9WgXcQ', stage: 'probe', progress: null });
    else emit({ videoId: 'dQw4w9WgXcQ', stage: 'download', progress: 0.427 });
  }
  if (state === 'error') while (getYoutubeJob().status !== 'error') await new Promise((r) => setTimeout(r, 10));
  ready();
}
void drive();
