// Which modules the client build puts into the one start file: every module an entry reaches
// through static imports (the page has one route, so its layout, page and error nodes all load at
// start), except the entries themselves, which SvelteKit names and loads as files of their own.
// A module reached only through a dynamic import is left to the default chunking.

/**
 * Rolldown's name function for a code-splitting group: "start" for such a module, null otherwise.
 * The graph is walked up the static importers from the module; a walk that finds no entry proves
 * the same of every module it passed, which is kept for the next question.
 * @param {string} id
 * @param {{ getModuleInfo(id: string): { isEntry: boolean, importers: readonly string[] } | null }} ctx
 */
export function startChunkName(id, ctx) {
  const info = ctx.getModuleInfo(id);
  if (!info || info.isEntry) return null;
  return reachesEntry(id, ctx) ? 'start' : null;
}

/** Modules known not to reach an entry, per chunking pass (the context object). */
const unreached = new WeakMap();

function reachesEntry(id, ctx) {
  let known = unreached.get(ctx);
  if (!known) unreached.set(ctx, (known = new Set()));
  if (known.has(id)) return false;
  const seen = new Set([id]);
  const queue = [id];
  while (queue.length > 0) {
    const info = ctx.getModuleInfo(queue.pop());
    for (const importer of info?.importers ?? []) {
      if (seen.has(importer) || known.has(importer)) continue;
      if (ctx.getModuleInfo(importer)?.isEntry) return true;
      seen.add(importer);
      queue.push(importer);
    }
  }
  for (const passed of seen) known.add(passed);
  return false;
}
