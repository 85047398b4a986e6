// Where the engines find the files the pages serve (models, run-time WebAssembly). In the page
// that is the page's own address; a worker started from an in-memory script has none of its own,
// so the page hands it its address first.
let base: string | null = null;

export function setAssetBase(url: string | null): void {
  if (url) base = url;
}

/** The address served paths are taken against, when there is one. */
export function assetBase(): string | null {
  return base ?? globalThis.location?.href ?? null;
}

/** An absolute address for a path the pages serve ("/basic-pitch/model.json"). */
export function assetUrl(path: string): string {
  const from = assetBase();
  return from ? new URL(path, from).href : path;
}
