// The connect panel mounted over the real window's page, for the window tests: inline and
// expanded on demand, talking to the real plug-in. Each note reaching the page's listener is
// kept with its arrival time (wall-clock milliseconds, sub-millisecond) in `window.__arrivals`;
// `window.keyloftInstrumentSetLocale` switches its texts.
import { mount } from 'svelte';
import { setLocale } from '$shared/lib/i18n';
import InstrumentPage from './InstrumentPage.svelte';

(window as unknown as { keyloftInstrumentSetLocale: typeof setLocale }).keyloftInstrumentSetLocale = setLocale;

const arrivals: Array<[number, number, number]> = [];
(window as unknown as { __arrivals: typeof arrivals }).__arrivals = arrivals;

const host = document.createElement('div');
host.id = 'instrument-under-test';
host.style.cssText = 'position:fixed;inset:0;z-index:1000;display:flex;flex-direction:column;background:var(--surface)';
document.body.append(host);
mount(InstrumentPage, {
  target: host,
  props: {
    view: 'panel',
    variant: 'inline',
    remembered: false,
    onNote: (m) => void arrivals.push([m.note, m.velocity, performance.timeOrigin + performance.now()])
  }
});
