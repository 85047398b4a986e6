import { describe, expect, it } from 'vitest';
import { midiSessionContract } from './contract';
import { FakeMidiSession } from './test-support/fake-session';
import { createListenerSet } from './listeners';

// The in-memory session must itself keep the contract the practice tests rely on.
midiSessionContract('in-memory session', () => {
  const session = new FakeMidiSession();
  return {
    session,
    deviceId: 'fake:1',
    deliver: (m) => session.deliver(m),
    sent: () => session.sent,
    failNextConnect: () => void (session.failConnect = true)
  };
});

describe('listener set', () => {
  it('a throwing listener does not keep the value from the others; the error comes after', () => {
    const set = createListenerSet<number>();
    const got: number[] = [];
    set.add(() => {
      throw new Error('first');
    });
    set.add((v) => got.push(v));
    expect(() => set.emit(1)).toThrow('first');
    expect(got).toEqual([1]);
  });

  it('the same function added twice is two subscriptions, removed one at a time', () => {
    const set = createListenerSet<number>();
    const got: number[] = [];
    const fn = (v: number) => got.push(v);
    const off = set.add(fn);
    set.add(fn);
    set.emit(1);
    off();
    set.emit(2);
    expect(got).toEqual([1, 1, 2]);
    expect(set.size).toBe(1);
  });

  it('a listener removed by another during an emit does not get that value', () => {
    const set = createListenerSet<number>();
    const got: string[] = [];
    let offB = () => {};
    set.add(() => {
      got.push('a');
      offB();
    });
    offB = set.add(() => got.push('b'));
    set.emit(1);
    expect(got).toEqual(['a']);
  });
});
