// The pages' UI form, mirrored on the root element for the stylesheet.
import { buildSetting } from './build-settings';

export type UiPlatform = 'desktop' | 'mobile';

let current: UiPlatform = 'desktop';
const listeners: Array<(form: UiPlatform) => void> = [];

export function currentUiPlatform(): UiPlatform {
  return current;
}

export function setUiPlatform(form: UiPlatform): void {
  current = form;
  if (typeof document !== 'undefined' && document.documentElement) {
    document.documentElement.setAttribute('data-ui-platform', form);
  }
  for (const listener of [...listeners]) listener(form);
}

export function onUiPlatformChange(listener: (form: UiPlatform) => void): () => void {
  listeners.push(listener);
  listener(current);
  return () => {
    const i = listeners.indexOf(listener);
    if (i >= 0) listeners.splice(i, 1);
  };
}

function isUiPlatform(value: unknown): value is UiPlatform {
  return value === 'desktop' || value === 'mobile';
}

function queryParameterUi(): string | null {
  if (typeof window === 'undefined' || !window.location) return null;
  try {
    return new URLSearchParams(window.location.search).get('ui');
  } catch {
    return null;
  }
}

export function forcedUiPlatform(): UiPlatform | null {
  const fromQuery = queryParameterUi();
  if (isUiPlatform(fromQuery)) return fromQuery;
  const fromBuild = buildSetting('FORCE_UI');
  return isUiPlatform(fromBuild) ? fromBuild : null;
}

export function userAgentText(): string {
  return typeof navigator !== 'undefined' && typeof navigator.userAgent === 'string'
    ? navigator.userAgent.toLowerCase()
    : '';
}

export function resolveUiPlatform(fallback?: UiPlatform | null): UiPlatform {
  const forced = forcedUiPlatform();
  if (forced) return forced;
  const target = buildSetting('TARGET_PLATFORM')?.trim().toLowerCase();
  if (target === 'android' || userAgentText().includes('android')) return 'mobile';
  if (fallback) return fallback;
  return 'desktop';
}

// Set before the first view is drawn, so the control sizes are right from the start.
if (typeof window !== 'undefined') setUiPlatform(resolveUiPlatform());
