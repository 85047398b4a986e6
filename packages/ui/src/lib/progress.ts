/** Percent for assistive technology: halves round up, values above max are not clamped. */
export function progressPercent(value: number, max: number): number {
  return Math.round((value / max) * 100);
}
