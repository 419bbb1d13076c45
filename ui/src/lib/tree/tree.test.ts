import { describe, expect, it } from 'vitest';

import {
  buildTree,
  dropPlan,
  filterTree,
  moveTargets,
  plannedMoves,
  selectionRoots,
  shortSince,
  sortTree,
  virtualRange,
  visibleRows,
  isInvalidName,
} from '.';
import type { FolderConfigs, Times, TreeNode, TreeSource } from '.';

const file = (id: string, category = 'notes'): TreeSource => ({
  id,
  name: id.slice(id.lastIndexOf('/') + 1),
  file_type: 'file',
  category,
});
const dir = (id: string): TreeSource => ({ ...file(id), file_type: 'directory' });

/** The tree as indented lines: "name" or "name (count)" for folders. */
function outline(nodes: readonly TreeNode[], depth = 0): string[] {
  return nodes.flatMap((node) => [
    `${'  '.repeat(depth)}${node.name}${
      node.file_type === 'directory' ? ` (${node.descendantFileCount})` : ''
    }${node.isExternalDisplayFile ? ' *' : ''}`,
    ...outline(node.children, depth + 1),
  ]);
}

describe('building the tree', () => {
  const rows = [
    file('a/b/c.md'),
    dir('a'),
    file('top.md'),
    file('.hidden/x.md'),
    file('.templates/T.md'),
    file('.vellaris/inbox/INB-1.md'),
    file('.vellaris/other.md'),
    file('d/.git/e.md'),
    file('daily.md', 'daily'),
  ];

  it.each([
    {
      showDotFolders: true,
      lines: [
        'a (1)',
        '  b (1)',
        '    c.md',
        'top.md',
        '.hidden (1)',
        '  x.md',
        '.templates (1)',
        '  T.md',
        '.vellaris (2)',
        '  inbox (1)',
        '    INB-1.md',
        '  other.md',
        'd (1)',
        '  .git (1)',
        '    e.md',
      ],
    },
    {
      showDotFolders: false,
      lines: [
        'a (1)',
        '  b (1)',
        '    c.md',
        'top.md',
        '.templates (1)',
        '  T.md',
        '.vellaris (1)',
        '  inbox (1)',
        '    INB-1.md',
      ],
    },
  ])('makes up missing folders and counts files (dot folders $showDotFolders)', (c) => {
    expect(outline(buildTree(rows, { showDotFolders: c.showDotFolders }))).toEqual(c.lines);
  });

  it('merges display files whose ids are new, under the same dot rule', () => {
    const tree = buildTree([file('a/n.md')], {
      showDotFolders: false,
      displayFiles: [file('a/n.md'), file('a/pic.png'), file('.cache/x.pdf')],
    });
    expect(outline(tree)).toEqual(['a (2)', '  n.md', '  pic.png *']);
  });
});

describe('sorting', () => {
  const tree = buildTree(
    [
      file('Note 10.md'),
      file('Note 2.md'),
      file('zeta/b.md'),
      file('zeta/a.md'),
      file('zeta/deep/y.md'),
      file('zeta/deep/x.md'),
      file('alpha.md'),
    ],
    { showDotFolders: true },
  );
  const times = new Map([
    ['Note 10.md', { created: 100, modified: 300 }],
    ['Note 2.md', { created: 200, modified: 100 }],
    ['zeta/b.md', { created: 1, modified: 1 }],
    ['zeta/a.md', { created: 2, modified: 2 }],
    ['zeta/deep/y.md', { created: 1, modified: 1 }],
    ['zeta/deep/x.md', { created: 2, modified: 2 }],
  ]);
  const names = (nodes: readonly TreeNode[]) => outline(nodes).map((line) => line.trim());

  it.each([
    {
      case: 'numeric names, folders first',
      method: 'file_name',
      configs: {},
      times: undefined,
      order: [
        'zeta (4)',
        'deep (2)',
        'x.md',
        'y.md',
        'a.md',
        'b.md',
        'alpha.md',
        'Note 2.md',
        'Note 10.md',
      ],
    },
    {
      case: 'names descending',
      method: '-file_name',
      configs: {},
      times: undefined,
      order: [
        'zeta (4)',
        'deep (2)',
        'y.md',
        'x.md',
        'b.md',
        'a.md',
        'Note 10.md',
        'Note 2.md',
        'alpha.md',
      ],
    },
    {
      case: '-modified_at with ts rows: missing after present, both missing by name descending',
      method: '-modified_at',
      configs: {},
      times,
      order: [
        'zeta (4)',
        'deep (2)',
        'x.md',
        'y.md',
        'a.md',
        'b.md',
        'Note 10.md',
        'Note 2.md',
        'alpha.md',
      ],
    },
    {
      case: '-modified_at without ts rows: all by name descending',
      method: '-modified_at',
      configs: {},
      times: new Map(),
      order: [
        'zeta (4)',
        'deep (2)',
        'y.md',
        'x.md',
        'b.md',
        'a.md',
        'Note 10.md',
        'Note 2.md',
        'alpha.md',
      ],
    },
    {
      case: 'a created_at folder in a file_name workspace sorts its whole subtree',
      method: 'file_name',
      configs: { zeta: { sort_method: 'created_at' } },
      times,
      order: [
        'zeta (4)',
        'deep (2)',
        'y.md',
        'x.md',
        'b.md',
        'a.md',
        'alpha.md',
        'Note 2.md',
        'Note 10.md',
      ],
    },
    {
      case: 'a sub-folder of its own overrides the inherited method',
      method: 'file_name',
      configs: { zeta: { sort_method: 'created_at' }, 'zeta/deep': { sort_method: 'file_name' } },
      times,
      order: [
        'zeta (4)',
        'deep (2)',
        'x.md',
        'y.md',
        'b.md',
        'a.md',
        'alpha.md',
        'Note 2.md',
        'Note 10.md',
      ],
    },
    {
      case: 'an unknown method sorts by name',
      method: 'by_mood',
      configs: {},
      times: undefined,
      order: [
        'zeta (4)',
        'deep (2)',
        'x.md',
        'y.md',
        'a.md',
        'b.md',
        'alpha.md',
        'Note 2.md',
        'Note 10.md',
      ],
    },
  ] as {
    method: string;
    configs: FolderConfigs;
    case: string;
    times?: Map<string, Times>;
    order: string[];
  }[])('$case', (c) => {
    expect(names(sortTree(tree, c.method, c.configs, c.times))).toEqual(c.order);
  });
});

describe('filtering', () => {
  const tree = buildTree(
    [
      file('My Note.md'),
      file('mynote.md'),
      file('other.md'),
      file('Projects/my-note plan.md'),
      file('Projects/x.md'),
      file('My Notes/inside.md'),
    ],
    { showDotFolders: true },
  );
  it.each([
    {
      text: 'my-note',
      lines: [
        'My Note.md',
        'mynote.md',
        'Projects (2)',
        '  my-note plan.md',
        'My Notes (1)',
        '  inside.md',
      ],
    },
    { text: 'ZZZ', lines: [] },
    { text: '  ', lines: outline(tree) },
  ])('"$text"', ({ text, lines }) => {
    expect(outline(filterTree(tree, text))).toEqual(lines);
  });

  it('shows every remaining folder expanded', () => {
    const rows = visibleRows(filterTree(tree, 'plan'), new Set(), true);
    expect(rows.map((row) => [row.node.id, row.depth])).toEqual([
      ['Projects', 0],
      ['Projects/my-note plan.md', 1],
    ]);
  });
});

describe('moves', () => {
  const folders = ['A', 'A/B', 'C', 'C/D', 'E'];
  const entry = (id: string) => ({ id, isFolder: !id.endsWith('.md') });

  it.each([
    { case: 'a note at the root', roots: ['n.md'], targets: ['A', 'A/B', 'C', 'C/D', 'E'] },
    { case: 'a note in A: root, not A', roots: ['A/n.md'], targets: ['', 'A/B', 'C', 'C/D', 'E'] },
    { case: 'folder C: not itself or below', roots: ['C'], targets: ['A', 'A/B', 'E'] },
    { case: 'folder A/B: root, not its parent', roots: ['A/B'], targets: ['', 'C', 'C/D', 'E'] },
    {
      case: 'roots in two folders keep both',
      roots: ['A/n.md', 'C/m.md'],
      targets: ['', 'A', 'A/B', 'C', 'C/D', 'E'],
    },
  ])('targets of $case', ({ roots, targets }) => {
    expect(moveTargets(roots.map(entry), folders)).toEqual(targets);
  });

  it('roots drop what their selected folders hold', () => {
    expect(
      selectionRoots(['A', 'A/B', 'A/B/x.md', 'AB.md', 'C/y.md'].map(entry)).map((e) => e.id),
    ).toEqual(['A', 'AB.md', 'C/y.md']);
  });

  it('a move skips what is there already and a folder holding the target', () => {
    expect(plannedMoves(['A', 'C/D/n.md', 'm.md'].map(entry), 'C/D').map((e) => e.id)).toEqual([
      'A',
      'm.md',
    ]);
    expect(plannedMoves(['C', 'x.md'].map(entry), 'C/D').map((e) => e.id)).toEqual(['x.md']);
  });

  it.each([
    { case: 'folder A onto A/B/x.md', dragged: ['A'], target: 'A/B/x.md', plan: null },
    { case: 'a row onto itself', dragged: ['n.md', 'C'], target: 'C', plan: null },
    {
      case: 'notes onto a note: its folder',
      dragged: ['n.md', 'C/m.md'],
      target: 'C/D/o.md',
      plan: { folder: 'C/D', moves: [entry('n.md'), entry('C/m.md')] },
    },
    {
      case: 'onto a folder, skipping what is in it',
      dragged: ['E', 'C/m.md'],
      target: 'C',
      plan: { folder: 'C', moves: [entry('E')] },
    },
    {
      case: 'the empty area: the root',
      dragged: ['A/B', 'n.md'],
      target: null,
      plan: { folder: '', moves: [entry('A/B')] },
    },
  ])('a drop of $case', ({ dragged, target, plan }) => {
    expect(dropPlan(dragged, target)).toEqual(plan);
  });
});

describe('the virtual range', () => {
  it.each([
    { first: 0, inView: 20, count: 1000, range: [0, 30] },
    { first: 3, inView: 20, count: 1000, range: [0, 30] },
    { first: 100, inView: 20, count: 1000, range: [95, 125] },
    { first: 990, inView: 20, count: 1000, range: [985, 999] },
    { first: 0, inView: 0, count: 2, range: [0, 1] },
    { first: 0, inView: 0, count: 50, range: [0, 13] },
    { first: 0, inView: 10, count: 0, range: null },
  ])('first $first, $inView in view, $count rows', ({ first, inView, count, range }) => {
    expect(virtualRange(first, inView, count)).toEqual(range);
  });
});

describe('names and times', () => {
  it.each([
    ['Plan', false],
    ['Plan v2.1 (draft)', false],
    [' Plan', true],
    ...[...'/\\:*?"<>|'].map((c) => [`a${c}b`, true] as [string, boolean]),
  ])('"%s" invalid: %s', (name, invalid) => {
    expect(isInvalidName(name)).toBe(invalid);
  });

  it.each([
    [0, '0s'],
    [59_000, '59s'],
    [60_000, '1m'],
    [3 * 3_600_000, '3h'],
    [2 * 86_400_000, '2d'],
    [15 * 86_400_000, '2w'],
    [95 * 86_400_000, '3mo'],
    [800 * 86_400_000, '2y'],
  ])('%i ms ago reads %s', (ago, text) => {
    expect(shortSince(1e12 - ago, 1e12)).toBe(text);
  });
});
