// A bare page that exposes the page sound engines to browser tests and the warm-up benchmark.
import * as sound from '$shared/lib/sound';

(window as unknown as { sound: unknown }).sound = sound;
document.getElementById('app')!.dataset.ready = '1';
