// Numbers shared by the page sound engines: the rendered-note format and the envelope lengths.

/** Sample rate of the notes the html engine renders into WAV files. */
export const SYNTH_SAMPLE_RATE = 44100;
/** The html engine renders notes clamped to this range. */
export const SYNTH_MIN_NOTE = 21;
export const SYNTH_MAX_NOTE = 108;
/** Length of one rendered note. */
export const SYNTH_NOTE_SECONDS = 3;
/** Rendered attack, html fade-in and Web Audio attack. */
export const SYNTH_ATTACK_SECONDS = 0.08;
/** Html fade-out and Web Audio release. */
export const SYNTH_RELEASE_SECONDS = 0.28;
/** Version of the rendered-note cache; a cache of another version is emptied. */
export const SYNTH_RENDER_VERSION = 3;

/** Notes the html engine renders ahead, so the first notes start without delay. */
export const WARM_UP_FIRST_NOTE = 48;
export const WARM_UP_LAST_NOTE = 84;
/** Audio elements created ahead, and the most kept after release. */
export const HTML_POOL_WARM = 8;
export const HTML_POOL_MAX = 16;
/** Rendered release window: longer than the fade-out, so the fade never cuts a loud tail. */
export const RENDER_RELEASE_SECONDS = 0.45;
/** Gain of a rendered note and of the rendered blip. */
export const NOTE_RENDER_GAIN = 0.5;
export const BLIP_RENDER_GAIN = 0.4;
export const BLIP_HZ = 880;
/** Fade-in of a note or blip on the html engine, in milliseconds. */
export const HTML_FADE_IN_MS = 80;
export const HTML_FADE_OUT_MS = 280;
/** Master gain of the Web Audio engine per unit of volume. */
export const WEBAUDIO_MASTER_SCALE = 0.55;
export const DEFAULT_VOLUME = 0.9;
export const DEFAULT_VELOCITY = 100;
