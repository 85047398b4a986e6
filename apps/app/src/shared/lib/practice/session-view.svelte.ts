// The practice session seen by views: every field read goes through one reactive tick that the
// session's notifications advance, so a view redraws after any change without knowing which
// fields moved. Writes and calls go straight to the session.
import type { PracticeSession } from './session';

export function watchSession(session: PracticeSession): { view: PracticeSession; stop: () => void } {
  let tick = $state(0);
  const stop = session.subscribe(() => {
    tick++;
  });
  const view = new Proxy(session, {
    get(target, key) {
      void tick;
      const value = Reflect.get(target, key, target);
      return typeof value === 'function' ? value.bind(target) : value;
    },
    set(target, key, value) {
      const done = Reflect.set(target, key, value, target);
      // Fields the session keeps itself (a loaded piece) notify; the rest redraw here.
      tick++;
      return done;
    }
  });
  return { view, stop };
}
