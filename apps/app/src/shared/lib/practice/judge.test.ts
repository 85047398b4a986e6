import { describe, expect, it } from 'vitest';
import { PracticeJudge, type JudgeEvent } from './judge';

type Step = ['expect', number[]] | ['on', number] | ['off', number] | ['expire'] | ['tick', number];

/** Runs steps and returns every event they produced, in order. */
function play(judge: PracticeJudge, steps: Step[]): JudgeEvent[] {
  const events: JudgeEvent[] = [];
  for (const step of steps) {
    if (step[0] === 'expect') events.push(...judge.setExpected(step[1]));
    else if (step[0] === 'on') events.push(...judge.noteOn(step[1]));
    else if (step[0] === 'off') events.push(...judge.noteOff(step[1]));
    else if (step[0] === 'expire') events.push(...judge.expire());
    else events.push(...judge.tick(step[1]));
  }
  return events;
}

describe('PracticeJudge in wait mode', () => {
  const cases: [string, Step[], JudgeEvent[], [number, number, number]][] = [
    [
      'a wrong key held does not prevent the hit',
      [
        ['expect', [60]],
        ['on', 62],
        ['on', 60]
      ],
      [
        { kind: 'wrong', pitches: [62] },
        { kind: 'hit', pitches: [60] }
      ],
      [1, 1, 0]
    ],
    [
      'a chord needs every key held at one moment',
      [
        ['expect', [60, 64, 67]],
        ['on', 60],
        ['on', 64],
        ['off', 60],
        ['on', 67],
        ['on', 60]
      ],
      [{ kind: 'hit', pitches: [60, 64, 67] }],
      [1, 0, 0]
    ],
    [
      'an unplayed target is a miss when the next one comes',
      [
        ['expect', [60]],
        ['expect', [62]]
      ],
      [{ kind: 'miss', pitches: [60] }],
      [0, 0, 1]
    ],
    [
      'a target already held is hit at once',
      [
        ['on', 60],
        ['expect', [60]]
      ],
      [{ kind: 'hit', pitches: [60] }],
      [1, 0, 0]
    ],
    [
      'notes between targets count for nothing',
      [
        ['expect', [60]],
        ['on', 60],
        ['expect', []],
        ['on', 50],
        ['on', 51]
      ],
      [{ kind: 'hit', pitches: [60] }],
      [1, 0, 0]
    ],
    [
      'a resolved target gives no more events',
      [['expect', [60]], ['on', 60], ['on', 61], ['expire'], ['expect', [62]]],
      [{ kind: 'hit', pitches: [60] }],
      [1, 0, 0]
    ],
    [
      'expire misses the keys not held',
      [['expect', [60, 64]], ['on', 64], ['expire']],
      [{ kind: 'miss', pitches: [60] }],
      [0, 0, 1]
    ],
    [
      'a new target first misses the open one, then expire misses what is not held',
      [
        ['expect', [60, 64]],
        ['on', 60],
        ['on', 61],
        ['off', 60],
        ['on', 64],
        ['expect', [60, 64, 70]],
        ['on', 60],
        ['expire']
      ],
      [
        { kind: 'wrong', pitches: [61] },
        { kind: 'miss', pitches: [60] },
        { kind: 'miss', pitches: [70] }
      ],
      [0, 1, 2]
    ],
    [
      'fractional pitches are truncated',
      [
        ['expect', [60.7, 60, 64.2]],
        ['on', 60.2],
        ['on', 64.9]
      ],
      [{ kind: 'hit', pitches: [60, 64] }],
      [1, 0, 0]
    ],
    [
      'window ticks do nothing in wait mode',
      [
        ['expect', [60]],
        ['tick', 0],
        ['tick', 10]
      ],
      [],
      [0, 0, 0]
    ]
  ];
  it.each(cases)('%s', (_label, steps, events, [correct, wrong, misses]) => {
    const judge = new PracticeJudge();
    expect(play(judge, steps)).toEqual(events);
    expect(judge.summary()).toEqual({ correct, wrong, misses });
  });

  it('forgets held keys on clearLive', () => {
    const judge = new PracticeJudge();
    judge.setExpected([60, 64]);
    judge.noteOn(60);
    judge.clearLive();
    judge.noteOn(64);
    // 60 is no longer counted as held after clearLive.
    expect(judge.expire()).toEqual([{ kind: 'miss', pitches: [60] }]);
  });

  it('reports the target and the held keys, and resets', () => {
    const judge = new PracticeJudge();
    judge.setExpected([67, 60, 64, 60]);
    judge.noteOn(72);
    judge.noteOn(48);
    expect(judge.getExpected()).toEqual([60, 64, 67]);
    expect(judge.getLive()).toEqual([48, 72]);
    judge.resetSession();
    expect([judge.getExpected(), judge.getLive(), judge.summary()]).toEqual([
      [],
      [],
      { correct: 0, wrong: 0, misses: 0 }
    ]);
    expect(judge.noteOn(60)).toEqual([]);
  });
});

describe('PracticeJudge in window mode', () => {
  it('misses a target once its window has passed since the first tick', () => {
    const judge = new PracticeJudge({ mode: 'window', windowSeconds: 0.5 });
    const events = play(judge, [
      ['expect', [60]],
      ['tick', 10],
      ['tick', 10.49],
      ['tick', 10.5],
      ['tick', 11]
    ]);
    expect(events).toEqual([{ kind: 'miss', pitches: [60] }]);
    // A new target starts a new window.
    expect(
      play(judge, [
        ['expect', [62]],
        ['tick', 20],
        ['on', 62],
        ['tick', 30]
      ])
    ).toEqual([{ kind: 'hit', pitches: [62] }]);
    expect(judge.summary()).toEqual({ correct: 1, wrong: 0, misses: 1 });
  });
});
