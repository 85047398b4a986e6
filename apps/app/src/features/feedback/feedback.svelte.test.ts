// @vitest-environment jsdom
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, tick } from 'svelte';
import { startFakeBackend } from '@keyloft/api-client/test-support';

let backend: Awaited<ReturnType<typeof startFakeBackend>>;
let testing: typeof import('@testing-library/svelte');
let FeedbackButton: typeof import('./FeedbackButton.svelte').default;
let flags: typeof import('$shared/lib/flags');
let overlay: typeof import('$shared/lib/overlay');

// jsdom has no Web Animations: finish every animation at once.
Element.prototype.animate = function () {
  const a = { onfinish: null as null | (() => void), playState: 'finished', cancel() {}, finished: Promise.resolve() };
  queueMicrotask(() => a.onfinish?.());
  return a as unknown as Animation;
};

async function waitFor(check: () => boolean, ms = 3000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, 10));
    flushSync();
  }
}

const q = (sel: string) => document.querySelector(sel) as HTMLElement | null;
const submitButton = () => q('form.form button[type="submit"]') as HTMLButtonElement;

function type(el: HTMLElement | null, value: string) {
  (el as HTMLInputElement).value = value;
  el!.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

beforeAll(async () => {
  backend = await startFakeBackend({ maxStallMs: 8000 });
  vi.resetModules();
  vi.stubEnv('VITE_API_BASE', backend.url);
  testing = await import('@testing-library/svelte');
  FeedbackButton = (await import('./FeedbackButton.svelte')).default;
  flags = await import('$shared/lib/flags');
  overlay = await import('$shared/lib/overlay');
});
afterAll(async () => {
  vi.unstubAllEnvs();
  await backend?.close();
});
beforeEach(() => {
  localStorage.clear();
  flags.resetFlagsForTests();
  backend.state.modes = {};
  backend.state.delayMs = 0;
  backend.state.requests.length = 0;
});
afterEach(() => testing.cleanup());

describe('feedback button and dialog', () => {
  it('sends a problem report with the context taken at the click', async () => {
    let stage = 'scanning';
    testing.render(FeedbackButton, {
      props: {
        screen: 'bluetooth',
        source: 'connect_report',
        labelKey: 'feedback.report',
        context: () => ({ connectionType: 'bluetooth', connectStage: stage, lastErrorCode: '' })
      }
    });
    const open = testing.screen.getByRole('button', { name: 'Report a problem' });
    stage = 'connecting';
    await testing.fireEvent.click(open);
    const dialog = testing.screen.getByRole('dialog', { name: 'Report a problem' });
    expect(dialog.textContent).toContain('Connection type, the step you are on');
    expect(q('textarea.message')?.id).toMatch(/-message$/);
    expect(q(`label[for="${q('textarea.message')!.id}"]`)?.textContent).toBe('Message');
    expect(submitButton().disabled).toBe(true);
    type(q('textarea.message'), '   ');
    expect(submitButton().disabled).toBe(true);
    type(q('textarea.message'), '  drops notes  ');
    await testing.fireEvent.submit(q('form.form')!);
    await waitFor(() => q('.success') !== null);
    expect(q('.success')?.getAttribute('role')).toBe('status');
    const [r] = backend.requestsTo('/v1/feedback');
    expect(r.body).toMatchObject({
      screen: 'bluetooth',
      source: 'connect_report',
      message: 'drops notes',
      connectionType: 'bluetooth',
      connectStage: 'connecting'
    });
    await testing.fireEvent.click(testing.screen.getAllByRole('button', { name: 'Close' }).at(-1)!);
    await waitFor(() => q('[role="dialog"]') === null);
    await testing.fireEvent.click(open);
    expect((q('textarea.message') as HTMLTextAreaElement).value).toBe('');
  });

  it('keeps the texts after a failure and shows the error', async () => {
    backend.state.modes['/v1/feedback'] = 'error';
    testing.render(FeedbackButton, { screen: 'about' });
    await testing.fireEvent.click(testing.screen.getByRole('button', { name: 'Send feedback' }));
    type(q('textarea.message'), 'hello');
    type(q('input.shell-input'), 'me@example.org');
    await testing.fireEvent.submit(q('form.form')!);
    await waitFor(() => q('[role="alert"]') !== null);
    expect(q('[role="alert"]')?.textContent).toContain('Could not send. Your text is still here.');
    expect((q('textarea.message') as HTMLTextAreaElement).value).toBe('hello');
    expect(submitButton().disabled).toBe(false);
  });

  it('shows "sending" after closing and reopening during a send, and is closed by the back action', async () => {
    backend.state.delayMs = 400;
    testing.render(FeedbackButton, { screen: 'about' });
    const open = testing.screen.getByRole('button', { name: 'Send feedback' });
    await testing.fireEvent.click(open);
    type(q('textarea.message'), 'slow');
    await testing.fireEvent.submit(q('form.form')!);
    flushSync();
    expect(submitButton().textContent?.trim()).toBe('Sending…');
    expect((q('textarea.message') as HTMLTextAreaElement).disabled).toBe(true);
    expect(overlay.dismissTopOverlay()).toBe(true);
    flushSync();
    await waitFor(() => q('[role="dialog"]') === null);
    expect(overlay.dismissTopOverlay()).toBe(false);
    await testing.fireEvent.click(open);
    expect(submitButton().textContent?.trim()).toBe('Sending…');
    await waitFor(() => q('.success') !== null);
  });

  it('vanishes as soon as its flag turns off', async () => {
    backend.state.flags = { 'feedback.enabled': false };
    testing.render(FeedbackButton, { screen: 'about' });
    expect(testing.screen.queryByRole('button', { name: 'Send feedback' })).not.toBeNull();
    await flags.refreshFlags();
    await tick();
    flushSync();
    expect(testing.screen.queryByRole('button', { name: 'Send feedback' })).toBeNull();
  });
});
