// Display names of the search sources. These are the services' own names and are not translated.
// The saved library names catalogue sources the same way; when its label module is in place the
// catalogue label comes from there.
export function catalogSourceLabel(source: string): string {
  return source === 'bitmidi' ? 'BitMidi' : 'Internet Archive';
}

export function searchSourceLabel(source: string): string {
  return source === 'youtube' ? 'YouTube' : catalogSourceLabel(source);
}
