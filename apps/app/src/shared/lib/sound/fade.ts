// Smooth volume fades of audio elements, driven by animation frames.

export interface FadeTarget {
  volume: number;
}

export interface FrameSource {
  now(): number;
  requestAnimationFrame(callback: (frameTimeMs: number) => void): number;
  cancelAnimationFrame(handle: number): void;
}

/**
 * Fades the element's volume from where it is to `target` over `ms` along a smoothstep curve;
 * `onDone` runs once the target is reached. The returned function stops the fade without
 * calling `onDone`.
 */
export function fadeAudioVolume(
  element: FadeTarget,
  target: number,
  ms: number,
  onDone: (() => void) | undefined,
  frames: FrameSource
): () => void {
  const start = element.volume;
  const began = frames.now();
  let handle = 0;
  let cancelled = false;
  const step = () => {
    if (cancelled) return;
    const c = Math.min(1, (frames.now() - began) / Math.max(1, ms));
    element.volume = start + (target - start) * c * c * (3 - 2 * c);
    if (c >= 1) {
      handle = 0;
      onDone?.();
      return;
    }
    handle = frames.requestAnimationFrame(step);
  };
  handle = frames.requestAnimationFrame(step);
  return () => {
    cancelled = true;
    if (handle) frames.cancelAnimationFrame(handle);
    handle = 0;
  };
}
