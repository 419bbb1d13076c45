import type { JSONContent } from '@tiptap/core';
import { describe, expect, it } from 'vitest';

import { countTasks, movedBlock, sortTaskLists, taskMoveTarget } from './index';

const para = (text: string): JSONContent => ({
  type: 'paragraph',
  content: [{ type: 'text', text }],
});
const task = (text: string, checked = false, ...nested: JSONContent[]): JSONContent => ({
  type: 'taskItem',
  attrs: { checked },
  content: [para(text), ...(nested.length ? [{ type: 'taskList', content: nested }] : [])],
});
const texts = (list: JSONContent): string[] =>
  (list.content ?? []).map((child) =>
    child.type === 'taskItem' ? (child.content?.[0]?.content?.[0]?.text ?? '') : `(${child.type})`,
  );

describe('sorting task lists', () => {
  it('puts open tasks first, then done ones, then other children, each in its order', () => {
    const list = {
      type: 'taskList',
      content: [
        task('done 1', true),
        task('open 1'),
        para('plain'),
        task('done 2', true),
        task('open 2'),
      ],
    };
    expect(texts(sortTaskLists(list))).toEqual([
      'open 1',
      'open 2',
      'done 1',
      'done 2',
      '(paragraph)',
    ]);
  });

  it('sorts nested task lists too', () => {
    const doc = {
      type: 'doc',
      content: [{ type: 'taskList', content: [task('parent', false, task('b', true), task('a'))] }],
    };
    const nested = sortTaskLists(doc).content?.[0]?.content?.[0]?.content?.[1];
    expect(nested && texts(nested)).toEqual(['a', 'b']);
  });

  it('counts a task with two subtasks as three', () => {
    expect(countTasks([task('parent', false, task('a'), task('b'))])).toBe(3);
  });
});

describe('the moved block', () => {
  it('appends the source link to a single task', () => {
    expect(movedBlock([task('call Ann')], 'Projects/Plan.md')).toEqual([
      {
        type: 'taskList',
        content: [
          {
            type: 'taskItem',
            attrs: { checked: false },
            content: [
              {
                type: 'paragraph',
                content: [
                  { type: 'text', text: 'call Ann' },
                  { type: 'text', text: ' — ' },
                  { type: 'doc-link', attrs: { title: 'Projects/Plan' } },
                ],
              },
            ],
          },
        ],
      },
    ]);
  });

  it('leaves a single task that already ends with the link as it is', () => {
    const linked: JSONContent = {
      type: 'taskItem',
      attrs: { checked: false },
      content: [
        {
          type: 'paragraph',
          content: [
            { type: 'text', text: 'again — ' },
            { type: 'doc-link', attrs: { title: 'Plan' } },
          ],
        },
      ],
    };
    expect(movedBlock([linked], 'Plan.md')).toEqual([{ type: 'taskList', content: [linked] }]);
  });

  it.each([
    { name: 'several tasks', items: [task('a'), task('b')] },
    { name: 'one task with two subtasks', items: [task('parent', false, task('a'), task('b'))] },
  ])('puts the link in a paragraph above $name', ({ items }) => {
    expect(movedBlock(items, 'Inbox/Plan.md')).toEqual([
      { type: 'paragraph', content: [{ type: 'doc-link', attrs: { title: 'Inbox/Plan' } }] },
      { type: 'taskList', content: items },
    ]);
  });
});

describe('where moved tasks go', () => {
  it.each([0, 1, 2, 3, 4, 5, 6] as const)(
    '"This week" on 4 January 2027 is week 1, unpadded (weeks from day %i)',
    (weekStartsOn) => {
      const target = taskMoveTarget('week', { today: new Date(2027, 0, 4), weekStartsOn });
      expect(target.id).toBe('Daily/Weekly/2027-W1.md');
    },
  );

  it.each([
    { choice: 'today', id: 'Daily/2026-12-31.md', label: 'Thursday, December 31' },
    { choice: 'tomorrow', id: 'Daily/2027-01-01.md', label: 'Friday, January 1' },
    { choice: 'date', id: 'Daily/2027-03-05.md', label: 'Friday, March 5' },
  ] as const)('$choice', ({ choice, id, label }) => {
    const target = taskMoveTarget(
      choice,
      { today: new Date(2026, 11, 31, 15), weekStartsOn: 1 },
      new Date(2027, 2, 5),
    );
    expect(target).toEqual({ id, label });
  });
});
