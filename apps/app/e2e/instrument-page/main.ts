// A bare page with the connect panel (inline, sheet or modal) or the piano settings section,
// talking to a fake shell bridge whose radio hears a few devices. Theme, UI form, view and
// variant come from the address; the fake's controls are on `window.fakeInstruments`.
import { mount } from 'svelte';
import '@keyloft/ui/styles/app.css';
import { installFakeInstruments } from '$features/instrument/test-support/fake-instruments';
import InstrumentPage from './InstrumentPage.svelte';

const params = new URLSearchParams(location.search);
const root = document.documentElement;
root.dataset.theme = params.get('theme') ?? 'light';
root.dataset.uiPlatform = params.get('ui') ?? 'desktop';

(window as unknown as { fakeInstruments: unknown }).fakeInstruments = installFakeInstruments(window);

mount(InstrumentPage, {
  target: document.getElementById('app')!,
  props: {
    view: params.get('view') === 'settings' ? 'settings' : 'panel',
    variant: (['sheet', 'modal'] as const).find((v) => v === params.get('variant')) ?? 'inline',
    remembered: params.get('remembered') === '1'
  }
});
