// Keyed lists draw each key once: a repeated key makes Svelte throw and the list draw nothing.

/** The items with each key once, in their order; the first item of a key wins. */
export function uniqueBy<T>(items: readonly T[], keyOf: (item: T) => string): T[] {
  const seen = new Set<string>();
  const out: T[] = [];
  for (const item of items) {
    const key = keyOf(item);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(item);
  }
  return out;
}
