// The services the features hand each other (../wiring.ts) come with the first screen that uses
// them, not with the start page: they pull in the search, the video import and transcription.
let wiring: Promise<void> | null = null;

/** Wires the services once; the screens that use them wait for it before they show. */
export function ensureServicesWired(): Promise<void> {
  wiring ??= import('../wiring').then(({ wireServices }) => wireServices());
  return wiring;
}
