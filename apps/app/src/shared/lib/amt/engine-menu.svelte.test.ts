// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { dismissTopOverlay } from '$shared/lib/overlay';
import { AmtEngineMenu, type AmtEngineId } from '.';

afterEach(cleanup);

describe('AmtEngineMenu', () => {
  it('lists the engines with their sizes, sets the chosen one and tells the job', async () => {
    const told: AmtEngineId[] = [];
    let bound: AmtEngineId = 'basic-pitch-tfjs';
    render(AmtEngineMenu, {
      props: {
        get amtEngine() {
          return bound;
        },
        set amtEngine(v: AmtEngineId) {
          bound = v;
        },
        onEngineChange: (e: AmtEngineId) => told.push(e)
      }
    });
    const trigger = screen.getByRole('button', { name: 'Conversion engine: Basic Pitch (TF.js) ~8 MB' });
    expect(trigger.classList.contains('engine-trigger')).toBe(true);
    await fireEvent.click(trigger);
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([
      'Basic Pitch (TF.js) ~8 MB',
      'Basic Pitch (ONNX Web) ~15 MB',
      'Transkun (ONNX Web) ~60 MB'
    ]);
    await fireEvent.click(screen.getByRole('option', { name: 'Transkun (ONNX Web) ~60 MB' }));
    expect([bound, told]).toEqual(['transkun-ort', ['transkun-ort']]);
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('closes on the back action while open, and offers only server engines when asked', async () => {
    render(AmtEngineMenu, { props: { amtEngine: 'basic-pitch-ort', serverOnly: true } });
    await fireEvent.click(screen.getByRole('button', { name: /Conversion engine/ }));
    expect(screen.getAllByRole('option')).toHaveLength(2);
    expect(dismissTopOverlay()).toBe(true);
    await Promise.resolve();
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(dismissTopOverlay()).toBe(false);
  });

  it('does not open while disabled', async () => {
    render(AmtEngineMenu, { props: { amtEngine: 'basic-pitch-ort', disabled: true } });
    await fireEvent.click(screen.getByRole('button', { name: /Conversion engine/ }));
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});
