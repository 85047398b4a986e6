import { describe, expect, it } from 'vitest';
import { render } from 'svelte/server';
import PitchSpectrum from './PitchSpectrum.svelte';

describe('PitchSpectrum', () => {
  it('draws one captioned bar per held pitch in range, labelled for screen readers', () => {
    const { body } = render(PitchSpectrum, { props: { activeNotes: [10, 60, 60, 33] } });
    expect(body).toContain('role="img"');
    expect(body).toContain('aria-label="Active pitches: A1, C4"');
    expect(body.match(/class="bar/g)).toHaveLength(2);
    expect(body).toContain('262 Hz');
    expect(body).toContain('55.0 Hz');
    expect(body).not.toContain('A#-1');
  });

  it('uses the given labels and the empty label', () => {
    expect(render(PitchSpectrum, { props: {} }).body).toContain('aria-label="No active pitches"');
    const labelled = render(PitchSpectrum, {
      props: { activeNotes: [60], ariaLabelActive: 'Playing C4', ariaLabelEmpty: 'Silence' }
    });
    expect(labelled.body).toContain('aria-label="Playing C4"');
    expect(render(PitchSpectrum, { props: { activeNotes: [], ariaLabelEmpty: 'Silence' } }).body).toContain(
      'aria-label="Silence"'
    );
  });
});
