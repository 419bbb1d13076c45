import { describe, expect, it } from 'vitest';

import { appendedText } from './append';
import { composeNoteText, withUpdatedAt } from './frontmatter';
import { encodeHeadingAnchor, isInboxNote, noteLinkForm, wikiLink, withLastSegment } from './paths';
import { noteDataOf } from './save';
import { filesSettings, newNoteFileName, newNoteFolder, predefinedNoteId } from './settings';
import type { WorkspaceRecord } from '@/lib/store/types';

const record = (files: Record<string, unknown>) =>
  ({
    uuid: 'w',
    name: 'W',
    path: '/w',
    settings: { files },
    recentlySearched: [],
    files: [],
  }) as WorkspaceRecord;

// 2026-03-04 09:05:07, local time.
const NOW = new Date(2026, 2, 4, 9, 5, 7);

describe('new-note naming', () => {
  it.each([
    { files: {}, name: undefined },
    { files: { useCustomNoteNames: true }, name: '2026-03-04-0905 Untitled' },
    { files: { useCustomNoteNames: true, appendUntitled: false }, name: '2026-03-04-0905' },
    {
      files: { useCustomNoteNames: true, noteDateFormat: 'yyyyMMdd HH.mm.ss' },
      name: '20260304 09.05.07 Untitled',
    },
    { files: { useCustomNoteNames: true, noteDateFormat: '' }, name: '2026-03-04-0905 Untitled' },
    // A pattern date-fns refuses leaves the name to the back end.
    { files: { useCustomNoteNames: true, noteDateFormat: 'Untitled' }, name: undefined },
  ])('$files names the note $name', ({ files, name }) => {
    expect(newNoteFileName(filesSettings(record(files)), NOW)).toBe(name);
  });

  it.each([
    { defaultNoteFolder: '', folder: undefined, inThisFolder: false, target: '' },
    { defaultNoteFolder: '', folder: 'Projects', inThisFolder: false, target: 'Projects' },
    { defaultNoteFolder: 'Notes', folder: 'Projects', inThisFolder: false, target: 'Notes' },
    { defaultNoteFolder: 'Notes', folder: 'Projects', inThisFolder: true, target: 'Projects' },
    { defaultNoteFolder: '/Notes/', folder: undefined, inThisFolder: false, target: 'Notes' },
  ])('a note asked for in $folder goes to "$target" (default "$defaultNoteFolder")', (row) => {
    const settings = filesSettings(record({ defaultNoteFolder: row.defaultNoteFolder }));
    expect(newNoteFolder(settings, row.folder, row.inThisFolder)).toBe(row.target);
  });

  it.each([
    { id: 'Plan.md', defaultNoteFolder: 'Notes', result: 'Notes/Plan.md' },
    { id: 'Plan', defaultNoteFolder: 'Notes', result: 'Notes/Plan' },
    { id: 'Projects/Plan.md', defaultNoteFolder: 'Notes', result: 'Projects/Plan.md' },
    { id: 'Plan.md', defaultNoteFolder: '', result: 'Plan.md' },
  ])('create by name: $id with default "$defaultNoteFolder" is $result', (row) => {
    const settings = filesSettings(record({ defaultNoteFolder: row.defaultNoteFolder }));
    expect(predefinedNoteId(row.id, settings)).toBe(row.result);
  });
});

describe('link forms', () => {
  it.each([
    { id: 'Projects/Plan.md', form: 'Projects/Plan' },
    { id: 'Plan.md', form: 'Plan' },
    { id: 'Projects\\Plan.md', form: 'Projects/Plan' },
    { id: 'Projects', form: 'Projects' },
    { id: 'notes.md.md', form: 'notes.md' },
  ])('$id links as $form', ({ id, form }) => {
    expect(noteLinkForm(id)).toBe(form);
  });

  it.each([
    { heading: 'Goals', anchor: 'Goals' },
    { heading: '100% done', anchor: '100%25 done' },
    { heading: 'C# | [draft]', anchor: 'C%23 %7C %5Bdraft%5D' },
    { heading: 'Ünïcode & more', anchor: 'Ünïcode & more' },
  ])('the heading "$heading" is anchored as "$anchor"', ({ heading, anchor }) => {
    expect(encodeHeadingAnchor(heading)).toBe(anchor);
  });

  it('builds whole links with and without a heading', () => {
    expect(wikiLink('Projects/Plan.md')).toBe('[[Projects/Plan]]');
    expect(wikiLink('Projects/Plan.md', 'A|B')).toBe('[[Projects/Plan#A%7CB]]');
  });

  it.each([
    { id: 'Plan/Plan.md', name: 'Roadmap.md', result: 'Plan/Roadmap.md' },
    { id: 'Plan.md', name: 'Roadmap.md', result: 'Roadmap.md' },
    { id: 'a/Plan.md/Plan.md', name: 'X.md', result: 'a/Plan.md/X.md' },
  ])('renaming $id to $name replaces only the last segment', ({ id, name, result }) => {
    expect(withLastSegment(id, name)).toBe(result);
  });

  it.each([
    { id: '.vellaris/inbox/a.md', inbox: true },
    { id: '.Vellaris/INBOX/a.md', inbox: true },
    { id: '.vellaris\\inbox\\a.md', inbox: true },
    { id: 'inbox/a.md', inbox: false },
  ])('$id is an inbox note: $inbox', ({ id, inbox }) => {
    expect(isInboxNote(id)).toBe(inbox);
  });
});

describe('tag merging', () => {
  const ts = { id: 'a.md', modified: 1, modified_nanos: 0, size: 1, created: 1 };
  it.each([
    { inline: ['a', 'b'], frontmatter: 'tags: [b, c]', tags: ['a', 'b', 'c'] },
    { inline: [], frontmatter: 'tags:\n  - " spaced "\n  - ""\n  - 7', tags: ['spaced'] },
    { inline: ['x'], frontmatter: 'tags: x', tags: ['x'] },
    { inline: ['x'], frontmatter: 'tags: [oops', tags: ['x'] },
    { inline: ['x'], frontmatter: null, tags: ['x'] },
  ])('inline $inline with "$frontmatter" gives $tags', ({ inline, frontmatter, tags }) => {
    const content = { links: [], tasks: [], tags: inline, category: 'notes', markdown: 'body' };
    const note = noteDataOf('a.md', content, frontmatter, ts);
    expect(note.metadata.tags).toEqual(tags);
    expect(note.metadata.content).toBe('body');
  });
});

describe('the inbox refresh of updated_at', () => {
  const NOW_ISO = '2026-03-04T09:05:07.000Z';
  it.each([
    {
      why: 'replaces it in place; dates stay strings',
      before:
        'done: false\nupdated_at: 2025-01-01T00:00:00.000Z\ncreated_at: 2024-12-31\ninbox_number: 3',
      after: `done: false\nupdated_at: ${NOW_ISO}\ncreated_at: 2024-12-31\ninbox_number: 3`,
    },
    {
      why: 'adds it at the end',
      before: 'title: Call Bob\ntags:\n  - work',
      after: `title: Call Bob\ntags:\n  - work\nupdated_at: ${NOW_ISO}`,
    },
    {
      why: 'drops null and empty values',
      before: 'title: ""\nurl: null\npinned: true',
      after: `pinned: true\nupdated_at: ${NOW_ISO}`,
    },
    {
      why: 'leaves broken YAML untouched',
      before: 'title: [unclosed\n  : :',
      after: 'title: [unclosed\n  : :',
    },
    { why: 'leaves a list untouched', before: '- a\n- b', after: '- a\n- b' },
  ])('$why', ({ before, after }) => {
    expect(withUpdatedAt(before, NOW_ISO)).toBe(after);
  });

  it('writes the file text with or without the block', () => {
    expect(composeNoteText('a: 1', 'Body')).toBe('---\na: 1\n---\n\nBody');
    expect(composeNoteText('', 'Body')).toBe('Body');
    expect(composeNoteText(null, 'Body')).toBe('Body');
  });
});

describe('the append rule', () => {
  it.each([
    { existing: '', appended: '  text  ', keep: false, result: 'text\n' },
    { existing: '   \n', appended: 'text', keep: false, result: 'text\n' },
    { existing: 'Old\n\n\n  ', appended: '\n\ntext\n\n', keep: false, result: 'Old\n\ntext\n' },
    {
      existing: 'Old',
      appended: '\n\n    indented\n',
      keep: true,
      result: 'Old\n\n    indented\n',
    },
    { existing: 'Old', appended: '\n\n    indented\n', keep: false, result: 'Old\n\nindented\n' },
  ])('$existing + $appended (keep leading: $keep)', ({ existing, appended, keep, result }) => {
    expect(appendedText(existing, appended, keep)).toBe(result);
  });
});
