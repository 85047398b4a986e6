import { MediaQuery } from 'svelte/reactivity';

export type MotionSettings = { duration: number; easing: (t: number) => number; reduced: boolean };

const DEFAULT_MS = 200;

// One page-wide reactive object following the reduced-motion preference.
let reducedQuery: MediaQuery | null = null;
function reducedMotion(): boolean {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return false;
  reducedQuery ??= new MediaQuery('(prefers-reduced-motion: reduce)', false);
  return reducedQuery.current;
}

export const cubicOut = (t: number): number => (t - 1) ** 3 + 1;

/** Reads `--duration-fast` from the root element: "150ms", "0.3s"; anything else gives 200. */
export function parseDurationMs(raw: string): number {
  const text = raw.trim();
  let m = /^(\d*\.?\d+)ms$/i.exec(text);
  if (m) return Number(m[1]);
  m = /^(\d*\.?\d+)s$/i.exec(text);
  if (m) return Number(m[1]) * 1000;
  return DEFAULT_MS;
}

export function fastDurationMs(): number {
  if (typeof document === 'undefined' || !document.documentElement || typeof getComputedStyle !== 'function') {
    return DEFAULT_MS;
  }
  return parseDurationMs(getComputedStyle(document.documentElement).getPropertyValue('--duration-fast'));
}

export function motionSettings(): MotionSettings {
  const reduced = reducedMotion();
  const fast = fastDurationMs();
  return { duration: reduced ? Math.min(fast, DEFAULT_MS) : fast, easing: cubicOut, reduced };
}

export function fadeParams() {
  const { duration, easing } = motionSettings();
  return { duration, easing };
}

export function scaleInParams() {
  const { duration, easing, reduced } = motionSettings();
  return { duration, easing, start: reduced ? 1 : 0.96 };
}

export function sheetSlideParams() {
  const { duration, easing, reduced } = motionSettings();
  return { duration, easing, y: reduced ? 0 : 24, opacity: 0 };
}

export function toastSlideParams() {
  const { duration, easing, reduced } = motionSettings();
  return { duration, easing, y: reduced ? 0 : 12, opacity: 0 };
}

/**
 * Action for an element with a transition: lets go of the animations the run-time made for it
 * once the element is gone. WebKit keeps an animation with a finish handler alive as long as the
 * page lives, finished or cancelled, and the run-time's handlers hold the element, its removed
 * tree and its component; dropping the handlers frees them.
 */
export function releaseMotion(node: Element) {
  const made: Animation[] = [];
  const animate = node.animate;
  if (typeof animate === 'function') {
    node.animate = (...args: Parameters<Element['animate']>) => {
      const animation = animate.apply(node, args);
      made.push(animation);
      return animation;
    };
  }
  return {
    destroy() {
      for (const animation of made) {
        animation.onfinish = null;
        animation.cancel();
        // A timeline keeps even a cancelled animation, in case it plays again.
        animation.timeline = null;
      }
      made.length = 0;
    }
  };
}
