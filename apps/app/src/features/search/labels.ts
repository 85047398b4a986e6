// Display names of the search sources. These are the services' own names and are not translated;
// catalogue sources are named as the saved library names them.
import { catalogSourceLabel } from '$shared/lib/library';

export { catalogSourceLabel };

export function searchSourceLabel(source: string): string {
  return source === 'youtube' ? 'YouTube' : catalogSourceLabel(source);
}
