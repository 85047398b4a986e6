import { mount } from 'svelte';
import '@keyloft/ui/styles/app.css';
import KitPage from './KitPage.svelte';

// Theme and UI form come from the address, as the page document would set them.
const params = new URLSearchParams(location.search);
const root = document.documentElement;
const theme = params.get('theme');
if (theme !== null) root.dataset.theme = theme;
root.dataset.uiPlatform = params.get('ui') ?? 'desktop';
if (params.get('duration')) root.style.setProperty('--duration-fast', params.get('duration')!);

mount(KitPage, { target: document.getElementById('app')! });
