import { describe, expect, it } from 'vitest';

import type { SplitPaneActions, Tab } from '@/lib/panes';

import { tabMenuGroups } from './TabContextMenu';

const tab = (fields: Partial<Tab>): Tab => ({
  id: 1,
  workspaceId: 'w',
  paneId: 'p',
  order: 0,
  contentType: 'file',
  fileId: 'a.md',
  category: 'notes',
  title: '',
  isDirty: false,
  isPinned: false,
  ...fields,
});

const labels = (subject: Tab, others = 1) =>
  tabMenuGroups(
    subject,
    Array.from({ length: others }, (_, i) => tab({ id: i + 1 })),
    {} as SplitPaneActions,
    () => Promise.resolve(),
  ).map((group) => group.map((entry) => entry.label));

const closing = ['Close Tab', 'Close Pane'];
const moving = ['Move Tab to Right Split', 'Move Tab to Below Split'];
const splitting = ['Split Tab Right', 'Split Tab Below'];

describe('the tab menu', () => {
  it.each([
    {
      what: 'a note preview among two tabs',
      subject: tab({ isDirty: true, openedViaNavigation: true }),
      others: 2,
      groups: [
        moving,
        splitting,
        ['Open Note in New Window'],
        ['Protect from Replacement'],
        ['Close Tab', 'Close All Other Tabs', 'Close Pane'],
      ],
    },
    {
      what: 'a chat',
      subject: tab({ contentType: 'chat', fileId: null, chatId: 'c' }),
      others: 1,
      groups: [moving, closing],
    },
    {
      what: 'the graph',
      subject: tab({ contentType: 'graph', fileId: null }),
      others: 1,
      groups: [moving, closing],
    },
    {
      what: 'a view',
      subject: tab({ contentType: 'view', fileId: 'v1' }),
      others: 1,
      groups: [moving, splitting, closing],
    },
    {
      what: 'an empty Notes page',
      subject: tab({ fileId: null, category: 'notes' }),
      others: 1,
      groups: [closing],
    },
    {
      what: 'an empty Templates page',
      subject: tab({ fileId: null, category: 'templates' }),
      others: 1,
      groups: [closing],
    },
  ])('offers its entries for $what', ({ subject, others, groups }) => {
    expect(labels(subject, others)).toEqual(groups);
  });
});
