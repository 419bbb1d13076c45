import { describe, expect, it } from 'vitest';

import { greetingsAt, pickGreeting } from './greeting';

describe('the greeting', () => {
  it.each([
    { time: '00:00', first: 'Good morning' },
    { time: '11:59', first: 'Good morning' },
    { time: '12:00', first: 'Good afternoon' },
    { time: '16:59', first: 'Good afternoon' },
    { time: '17:00', first: 'Good evening' },
    { time: '23:59', first: 'Good evening' },
  ])('at $time comes from the group of "$first"', ({ time, first }) => {
    const at = new Date(`2026-03-14T${time}:30`);
    const group = greetingsAt(at);
    expect(group[0]).toBe(first);
    expect(group).toHaveLength(5);
    expect(group).toContain(pickGreeting(at));
  });

  it('draws every text of the group and no other', () => {
    const at = new Date('2026-03-14T09:00:00');
    const drawn = [0, 0.2, 0.4, 0.6, 0.8, 0.9999].map((value) => pickGreeting(at, () => value));
    expect(new Set(drawn)).toEqual(new Set(greetingsAt(at)));
  });
});
