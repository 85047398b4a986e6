// The pages' start-up sequence and its clean-up: developer switches, flags refresh, "app_open",
// theme, language, UI form, capabilities, sound engine, the system colour scheme, the demo
// piece and the one automatic reconnect of the remembered instrument. The order matters:
// the theme and language come before anything is drawn from the capabilities, and the
// analytics decision uses the flags known at start (see app-open.ts).
import { onDestroy, onMount, tick } from 'svelte';
import { applyDeveloperSettings } from '$shared/lib/debug';
import { reportError } from '$shared/lib/errors';
import { instrumentInput } from '$shared/lib/instrument';
import { startFlagsRefresh } from '$shared/lib/flags';
import { checkUpdateBadgeAtStartup } from '$shared/lib/update';
import { setLocale, translateStatic } from '$shared/lib/i18n';
import { parseMidiPiece, type Piece } from '$shared/lib/music';
import {
  loadCapabilities,
  resolveUiPlatform,
  setUiPlatform,
  type PlatformCapabilities,
  type UiPlatform
} from '$shared/lib/platform';
import type { PracticeSession } from '$shared/lib/practice';
import {
  applyTheme,
  clampSettingsToCapabilities,
  migrateNativeAudio,
  resolveLocale,
  type AppMode,
  type AppSettings,
  type SavedMidiDevice
} from '$shared/lib/settings';
import { sendAppOpen } from './app-open';
import { EARLY_PIECE_GLOBAL, STARTUP_PIECE_URL } from './boot';

export const STARTUP_PIECE_LABEL = 'simple.mid';

type PieceResponse = Pick<Response, 'ok' | 'status' | 'arrayBuffer'>;
type PieceFetch = (url: string) => Promise<PieceResponse>;

let early: { url: string; response: Promise<PieceResponse> } | null = null;

/** The document's own early request for the demo piece, taken once; none outside that document. */
function takeDocumentRequest(): Promise<PieceResponse> | undefined {
  const holder = globalThis as { [EARLY_PIECE_GLOBAL]?: Promise<PieceResponse> };
  const request = holder[EARLY_PIECE_GLOBAL];
  delete holder[EARLY_PIECE_GLOBAL];
  return request;
}

/**
 * Starts fetching the demo piece while the root mounts, or takes the request the document began
 * before its modules loaded; the start-up takes the answer over instead of asking again.
 */
export function prefetchStartupPiece(load: PieceFetch = (url) => takeDocumentRequest() ?? fetch(url)): void {
  if (early) return;
  const response = load(STARTUP_PIECE_URL);
  // The start-up that takes it over reports a failure.
  response.catch(() => {});
  early = { url: STARTUP_PIECE_URL, response };
}

/** Fetches a URL, taking over an early request for it (once). */
export function fetchTakingPrefetch(url: string, load: PieceFetch = (u) => fetch(u)): Promise<PieceResponse> {
  if (early?.url !== url) return load(url);
  const { response } = early;
  early = null;
  return response;
}

/** The connect panel's operations, handed to the root when the panel mounts. */
export interface ConnectPanelHandle {
  connectSaved(device: SavedMidiDevice): Promise<boolean>;
  disconnect(): Promise<void>;
  reveal(): void;
}

export interface StartupConnectState {
  toastMessage: string | null;
  startupPrompted: boolean;
}

export function createStartupConnectState(): StartupConnectState {
  const state = $state<StartupConnectState>({ toastMessage: null, startupPrompted: false });
  return state;
}

type InitSession = Pick<
  PracticeSession,
  'synth' | 'loadGen' | 'connectionState' | 'dispose' | 'piece' | 'fileLabel' | 'loadError' | 'clock'
>;

export interface AppInitContext {
  getSettings: () => AppSettings;
  setSettings: (settings: AppSettings) => void;
  getUiPlatform: () => UiPlatform;
  setUiPlatformState: (form: UiPlatform) => void;
  setCaps: (caps: PlatformCapabilities) => void;
  getMidiConnect: () => ConnectPanelHandle | null | undefined;
  session: InitSession;
  learn: { onPlatformResolved(previous: UiPlatform, next: UiPlatform, mode: AppMode): void };
  startup: StartupConnectState;
}

/** What start-up reaches outside the root; tests replace any of it. */
export interface AppInitEnv {
  applyDeveloperSettings: (developer: AppSettings['developer']) => void;
  startFlagsRefresh: () => () => void;
  sendAppOpen: () => Promise<void>;
  applyTheme: (theme: AppSettings['theme']) => void;
  setLocale: (locale: ReturnType<typeof resolveLocale>) => void;
  resolveLocale: typeof resolveLocale;
  setUiPlatform: (form: UiPlatform) => void;
  resolveUiPlatform: (fallback?: UiPlatform | null) => UiPlatform;
  loadCapabilities: () => Promise<PlatformCapabilities>;
  checkUpdateBadgeAtStartup: (caps: PlatformCapabilities) => Promise<void> | void;
  migrateSettings: (settings: AppSettings, caps: PlatformCapabilities) => AppSettings;
  /** Lets pending view updates apply (the connect panel may mount and hand over its handle). */
  tick: () => Promise<void>;
  fetch: PieceFetch;
  parseMidiPiece: (bytes: Uint8Array) => Piece;
  reportError: (code: string) => void;
  matchMedia: ((query: string) => Pick<MediaQueryList, 'addEventListener' | 'removeEventListener'>) | null;
  setTimeout: (action: () => void, ms: number) => unknown;
  clearTimeout: (timer: unknown) => void;
  /** Runs `action` once the first picture is drawn (or a second on, for a window not shown). */
  afterFirstPicture: (action: () => void) => void;
}

/** The task after the next frame, or a second on when no frame comes (a hidden window). */
function afterNextFrame(action: () => void): void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    action();
  };
  requestAnimationFrame(() => setTimeout(run, 0));
  setTimeout(run, 1000);
}

export function defaultAppInitEnv(): AppInitEnv {
  const win = typeof window === 'undefined' ? null : window;
  return {
    applyDeveloperSettings,
    startFlagsRefresh,
    sendAppOpen,
    applyTheme,
    setLocale,
    resolveLocale,
    setUiPlatform,
    resolveUiPlatform,
    loadCapabilities,
    checkUpdateBadgeAtStartup,
    migrateSettings: (settings, caps) => migrateNativeAudio(clampSettingsToCapabilities(settings, caps), caps),
    tick,
    fetch: (url) => fetchTakingPrefetch(url),
    parseMidiPiece,
    reportError,
    matchMedia: win && typeof win.matchMedia === 'function' ? (q) => win.matchMedia(q) : null,
    setTimeout: (action, ms) => setTimeout(action, ms),
    clearTimeout: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    afterFirstPicture: win && typeof win.requestAnimationFrame === 'function' ? afterNextFrame : (action) => action()
  };
}

/** Runs the start-up sequence now; returns the clean-up. */
export function startApp(ctx: AppInitContext, env: AppInitEnv = defaultAppInitEnv()): () => void {
  let gone = false;
  const settings = ctx.getSettings();

  env.applyDeveloperSettings(settings.developer);
  const stopFlags = env.startFlagsRefresh();
  void env.sendAppOpen();
  env.applyTheme(settings.theme);
  env.setLocale(env.resolveLocale(settings.locale));
  env.setUiPlatform(ctx.getUiPlatform());
  const caps = env.loadCapabilities();
  ctx.session.synth.setEngine(settings.audio.device.engine);
  const warmUpTimer = env.setTimeout(() => void ctx.session.synth.warmUp().catch(() => {}), 0);

  const scheme = env.matchMedia?.('(prefers-color-scheme: dark)') ?? null;
  const onScheme = () => {
    if (ctx.getSettings().theme === 'system') env.applyTheme('system');
  };
  scheme?.addEventListener('change', onScheme);

  void loadStartupPiece(ctx, env, () => gone);

  void caps.then(
    (loaded) => afterCapabilities(ctx, env, loaded, () => gone),
    () => {}
  );

  return () => {
    stopFlags();
    gone = true;
    env.clearTimeout(warmUpTimer);
    scheme?.removeEventListener('change', onScheme);
    ctx.session.dispose();
  };
}

async function afterCapabilities(
  ctx: AppInitContext,
  env: AppInitEnv,
  caps: PlatformCapabilities,
  isGone: () => boolean
): Promise<void> {
  if (isGone()) return;
  ctx.setCaps(caps);
  // The update mark is not on the first picture: its check (a version call, the manifest fetch)
  // waits until that is drawn.
  env.afterFirstPicture(() => {
    if (!isGone()) void Promise.resolve(env.checkUpdateBadgeAtStartup(caps)).catch(() => {});
  });
  const previous = ctx.getUiPlatform();
  const form = env.resolveUiPlatform(caps.uiPlatform);
  ctx.setUiPlatformState(form);
  env.setUiPlatform(form);
  ctx.learn.onPlatformResolved(previous, form, ctx.getSettings().mode);

  const migrated = env.migrateSettings(ctx.getSettings(), caps);
  if (migrated !== ctx.getSettings()) ctx.setSettings(migrated);

  const engine = ctx.getSettings().audio.device.engine;
  ctx.session.synth.setEngine(engine);
  if (engine === 'html') void ctx.session.synth.warmUp().catch(() => {});

  await env.tick();
  if (!ctx.getMidiConnect()) await Promise.resolve();
  if (!ctx.getMidiConnect()) await new Promise<void>((done) => env.setTimeout(done, 0));
  if (isGone()) return;

  if (ctx.startup.startupPrompted || ctx.session.connectionState === 'connected') return;
  ctx.startup.startupPrompted = true;
  const { lastMidiDevice, autoConnectOnStartup } = ctx.getSettings();
  const panel = ctx.getMidiConnect();
  if (!lastMidiDevice || !autoConnectOnStartup || !panel) return;
  void panel.connectSaved(lastMidiDevice).then(
    (ok) => {
      ctx.startup.toastMessage = connectToast(ok, lastMidiDevice.label);
    },
    () => {
      ctx.startup.toastMessage = connectToast(false, lastMidiDevice.label);
    }
  );
}

export function connectToast(ok: boolean, label: string): string {
  return translateStatic(ok ? 'midi.startup.toast.connected' : 'midi.startup.toast.failed', { label });
}

async function loadStartupPiece(ctx: AppInitContext, env: AppInitEnv, isGone: () => boolean): Promise<void> {
  const gen = ctx.session.loadGen;
  let parseReported = false;
  try {
    const response = await env.fetch(STARTUP_PIECE_URL);
    if (!response.ok) throw new Error(translateStatic('app.error.loadFixture', { status: response.status }));
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (isGone() || ctx.session.loadGen !== gen) return;
    let piece: Piece;
    try {
      piece = env.parseMidiPiece(bytes);
    } catch (err) {
      env.reportError('song:parse');
      parseReported = true;
      throw err;
    }
    ctx.session.piece = piece;
    ctx.session.fileLabel = STARTUP_PIECE_LABEL;
    ctx.session.clock.duration = piece.duration;
  } catch (err) {
    if (isGone() || ctx.session.loadGen !== gen) return;
    if (!parseReported) env.reportError('song:load');
    ctx.session.loadError = err instanceof Error ? err.message : translateStatic('app.error.loadMidi');
  }
}

/**
 * Registers the start-up sequence to run when the root mounts and its clean-up when it unmounts.
 * Live instrument input opens at once, so the connect panel finds its sessions when it mounts.
 */
export function useAppInit(ctx: AppInitContext, usbMidiAvailable: boolean): void {
  onDestroy(instrumentInput.start({ getTransport: () => ctx.getSettings().midiTransport, usbMidiAvailable }));
  onMount(() => startApp(ctx));
}
