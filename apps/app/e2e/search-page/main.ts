// A bare page with the search panel or the search settings section, built with the test
// backend's address as its API_BASE. Theme, UI form and view come from the address.
import { mount } from 'svelte';
import '@keyloft/ui/styles/app.css';
import { configureSearchServices } from '$features/search';
import SearchPage from './SearchPage.svelte';

const params = new URLSearchParams(location.search);
const root = document.documentElement;
root.dataset.theme = params.get('theme') ?? 'light';
root.dataset.uiPlatform = params.get('ui') ?? 'desktop';

// Video search has no network here: two fixed hits stand in for it.
if (params.get('videos') === '1') {
  configureSearchServices({
    searchYoutube: async (query) => ({
      results: [
        { videoId: 'aaaaaaaaaaa', title: `${query} — piano tutorial`, channel: 'Keys Daily' },
        { videoId: 'bbbbbbbbbbb', title: `${query} (slow)`, channel: null }
      ]
    })
  });
}

mount(SearchPage, {
  target: document.getElementById('app')!,
  props: {
    view: (['settings', 'host'] as const).find((v) => v === params.get('view')) ?? 'panel',
    form: params.get('ui') === 'mobile' ? 'mobile' : 'desktop',
    youtubeMidiAvailable: params.get('videos') === '1'
  }
});
