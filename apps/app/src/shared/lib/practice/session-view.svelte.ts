// The practice session seen by views: each of its fields gets a reactive box of its own, refreshed
// on the session's notifications, so a change wakes only what reads the field that moved. The
// session notifies every frame while playing; then only the time and what follows it wake their
// readers, and the rest of the screen stays asleep. Writes and calls go straight to the session.
import type { PracticeSession } from './session';

class Field {
  value = $state.raw<unknown>();
  constructor(value: unknown) {
    this.value = value;
  }
}

export function watchSession<S extends Pick<PracticeSession, 'subscribe'>>(session: S): { view: S; stop: () => void } {
  // Made up front: a box made while a view reads it would not count as read by that view.
  const fields: Partial<Record<PropertyKey, Field>> = {};
  const keys = Reflect.ownKeys(session).filter((key) => typeof Reflect.get(session, key, session) !== 'function');
  for (const key of keys) fields[key] = new Field(Reflect.get(session, key, session));
  const refresh = () => {
    for (const key of keys) fields[key]!.value = Reflect.get(session, key, session);
  };
  const stop = session.subscribe(refresh);
  const view = new Proxy(session, {
    get(target, key) {
      const value = Reflect.get(target, key, target);
      if (typeof value === 'function') return value.bind(target);
      void fields[key]?.value;
      // The session's own value, in case it moved since the last notification.
      return value;
    },
    set(target, key, value) {
      const done = Reflect.set(target, key, value, target);
      // Fields the session keeps itself (a loaded piece) notify; the rest redraw here.
      refresh();
      return done;
    }
  });
  return { view, stop };
}
