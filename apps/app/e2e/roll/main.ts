// Test-only page: the falling-notes roll over the keyboard, with a piece made from the address
// (?notes=N) or handed in by the test (window.__rollNotes), driven through window.roll.
import { flushSync, mount } from 'svelte';
import '@keyloft/ui/styles/app.css';
import RollPage from './RollPage.svelte';
import type { PieceNote } from '$shared/lib/music';

const params = new URLSearchParams(location.search);
document.documentElement.dataset.theme = params.get('theme') ?? 'light';
document.documentElement.dataset.uiPlatform = 'desktop';

/** A long piece: chords and runs over the whole keyboard, a new note every 15 ms on average. */
function generated(count: number): PieceNote[] {
  const notes: PieceNote[] = [];
  let seed = 12345;
  const rand = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  for (let i = 0; i < count; i++) {
    notes.push({
      pitch: 21 + Math.floor(rand() * 88),
      onset: i * 0.015,
      duration: 0.1 + rand() * 0.8,
      velocity: 80,
      channel: i % 2
    });
  }
  return notes;
}

const given = (window as unknown as { __rollNotes?: PieceNote[] }).__rollNotes;
const notes = given ?? generated(Number(params.get('notes') ?? '0'));
const hands = notes.map((n) => (n.pitch >= 60 ? 'right' : 'left'));
const started = performance.now();
const page = mount(RollPage, { target: document.getElementById('app')!, props: { notes, hands } });
flushSync();
const mountMs = performance.now() - started;
(window as unknown as { roll: unknown }).roll = { setTime: (t: number) => page.setTime(t), mountMs };
