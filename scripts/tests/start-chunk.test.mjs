// The client build's start-file rule (apps/app/scripts/start-chunk.mjs) on a small module graph:
// what an entry reaches through static imports goes into the start file, the entries and what only
// a dynamic import reaches stay out, and the answers do not depend on the order they are asked in.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { startChunkName } from '../../apps/app/scripts/start-chunk.mjs';

// importer -> statically imported modules (one entry imports the other); "lazy" is reached only through a dynamic import, and
// "loopA"/"loopB" import each other below it; "cycle1"/"cycle2" import each other below the page.
const entries = ['start', 'page'];
const imports = {
  start: ['runtime', 'page'],
  page: ['view', 'cycle1'],
  view: ['texts', 'shared'],
  cycle1: ['cycle2'],
  cycle2: ['cycle1'],
  lazy: ['shared', 'loopA', 'heavy'],
  loopA: ['loopB'],
  loopB: ['loopA']
};
const expected = {
  start: null,
  page: null,
  runtime: 'start',
  view: 'start',
  texts: 'start',
  shared: 'start',
  cycle1: 'start',
  cycle2: 'start',
  lazy: null,
  loopA: null,
  loopB: null,
  heavy: null,
  unknown: null
};

function context() {
  const importers = {};
  for (const [from, tos] of Object.entries(imports)) for (const to of tos) (importers[to] ??= []).push(from);
  const ids = new Set([...Object.keys(imports), ...Object.values(imports).flat()]);
  return {
    getModuleInfo: (id) => (ids.has(id) ? { isEntry: entries.includes(id), importers: importers[id] ?? [] } : null)
  };
}

test('the start file takes what the entries import statically, in any order of asking', () => {
  const ids = Object.keys(expected);
  for (const order of [ids, [...ids].reverse(), ['loopB', 'cycle2', 'heavy', 'shared', ...ids]]) {
    const ctx = context();
    const got = Object.fromEntries(order.map((id) => [id, startChunkName(id, ctx)]));
    assert.deepEqual(got, expected, `asked in the order ${order.join(', ')}`);
  }
});
