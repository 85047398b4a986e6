// How the transcription worker is built, for the pages and for the test pages alike: a module
// worker in one file (the engine code it imports on first use goes in with it, as the worker
// loads it anyway).
export const transcriptionWorker = {
  format: 'es',
  rolldownOptions: { output: { codeSplitting: false } }
};

/**
 * For a page bundled into one injected script (the window tests): the worker goes into the script
 * too, started from memory, since its own file is not among the pages the window serves.
 */
export function inlineWorkers() {
  return {
    name: 'keyloft:inline-workers',
    enforce: 'pre',
    async resolveId(source, importer) {
      if (!source.endsWith('?worker')) return null;
      const resolved = await this.resolve(source.slice(0, -'?worker'.length), importer, { skipSelf: true });
      return resolved ? `${resolved.id}?worker&inline` : null;
    }
  };
}
