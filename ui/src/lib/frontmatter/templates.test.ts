import { describe, expect, it } from 'vitest';

import { generateThemeName, generateViewIdentity, generateViewName } from './names';
import { prepareTemplateMarkdown, stripFrontmatter } from './templateText';
import { expandTemplateVariables, titleOfNote } from './variables';

const ZWSP = '\u200b';
const NOW = new Date(2026, 2, 7, 9, 5, 30);

describe('template variables', () => {
  it.each([
    { text: '{{title}}', out: 'Weekly Plan' },
    { text: '{{date}}', out: '2026-03-07' },
    { text: '{{date:yyyy/MM/dd}}', out: '2026/03/07' },
    { text: '{{date:MMMM d, yyyy}}', out: 'March 7, 2026' },
    { text: '{{date:yyyy-jj}}', out: '2026-03-07' },
    { text: '{{date:YYYY}}', out: '2026-03-07' },
    { text: '{{date:}}', out: '2026-03-07' },
    { text: '{{time}}', out: '09:05' },
    { text: '{{time:HH:mm:ss}}', out: '09:05:30' },
    { text: '{{time:jj}}', out: '09:05' },
    { text: '{{author}}', out: '{{author}}' },
    { text: '{{title:x}} {{ date }}', out: '{{title:x}} {{ date }}' },
    { text: '# {{title}} on {{date}}\n{{author}}', out: '# Weekly Plan on 2026-03-07\n{{author}}' },
  ])('$text', ({ text, out }) => {
    expect(expandTemplateVariables(text, { title: 'Weekly Plan', now: NOW })).toBe(out);
  });

  it('takes one moment for every variable of an expansion', () => {
    const text = '{{date:yyyy-MM-dd HH:mm:ss.SSS}}|{{time:HH:mm:ss.SSS}}|'.repeat(50);
    const [first, ...rest] = expandTemplateVariables(text, { title: '' })
      .split('|')
      .filter(Boolean);
    const times = [first!.split(' ')[1], ...rest.map((part) => part.split(' ').pop())];
    expect(new Set(times).size).toBe(1);
  });

  it.each([
    ['Plan.md', 'Plan'],
    ['Projects/2026/Plan.md', 'Plan'],
    ['Notes.v2.md', 'Notes.v2'],
  ])('the title of %s is %s', (id, title) => {
    expect(titleOfNote(id)).toBe(title);
  });
});

describe('stripping a frontmatter block', () => {
  it.each([
    { text: '---\na: 1\n---\nBody', out: 'Body' },
    { text: '---\na: 1\n---\n\nBody', out: '\nBody' },
    { text: '---\r\na: 1\r\n---\r\nBody', out: 'Body' },
    { text: '---\na: 1\n  ---  \nBody', out: 'Body' },
    { text: '---\na: 1\nno end', out: '---\na: 1\nno end' },
    { text: 'Body\n---\na: 1\n---', out: 'Body\n---\na: 1\n---' },
    { text: '---\n---\nBody', out: 'Body' },
  ])('$text', ({ text, out }) => {
    expect(stripFrontmatter(text)).toBe(out);
  });
});

describe('preparing template Markdown', () => {
  it.each([
    { name: 'a bare bullet', text: '- \n', out: `- ${ZWSP}\n` },
    { name: 'a bare dash', text: 'Tasks\n-\n  -  ', out: `Tasks\n- ${ZWSP}\n  - ${ZWSP}` },
    { name: 'a bullet with text', text: '- item', out: '- item' },
    {
      name: 'empty table cells',
      text: '| a | |\n| --- | :---: |\n| | b |',
      out: '| a | &nbsp; |\n| --- | :---: |\n| &nbsp; | b |',
    },
    { name: 'a row without outer pipes', text: 'a | | c', out: 'a | &nbsp; | c' },
    { name: 'an escaped pipe', text: '| a \\| b | |', out: '| a \\| b | &nbsp; |' },
    { name: 'a pipe in prose', text: 'this | that', out: 'this | that' },
    {
      name: 'a callout with an empty line',
      text: '> [!note]\n>\nAfter',
      out: `> [!note]\n> ${ZWSP}\nAfter`,
    },
    {
      name: 'a bare callout',
      text: '  > [!tip]  \nAfter',
      out: `  > [!tip]  \n  > ${ZWSP}\nAfter`,
    },
    { name: 'a callout at the end', text: '> [!warning]', out: `> [!warning]\n> ${ZWSP}` },
    { name: 'a callout with text', text: '> [!note]\n> text', out: '> [!note]\n> text' },
  ])('$name', ({ text, out }) => {
    expect(prepareTemplateMarkdown(text)).toBe(out);
  });
});

describe('generated names', () => {
  /** A random source that plays back the given draws. */
  const draws = (values: number[]) => {
    let index = 0;
    return () => values[index++ % values.length]!;
  };

  it('draws again for a name in use', () => {
    expect(generateViewName(['Swift Archive'], { random: draws([0, 0, 0.99, 0.99]) })).toBe(
      'Jade Tower',
    );
    expect(generateThemeName([], { random: draws([0.5, 0]) })).toBe('Urban Palette');
  });

  it('appends the milliseconds after a hundred draws that are all in use', () => {
    expect(
      generateViewName(['Swift Archive'], { random: () => 0, now: () => 1_700_000_000_123 }),
    ).toBe('Swift Archive 123');
  });

  it('gives a new view an icon and one of the seven colours', () => {
    const view = generateViewIdentity([], ['Star', 'Moon'], { random: draws([0, 0, 0.99, 0.99]) });
    expect(view).toEqual({ name: 'Swift Archive', icon: 'Moon', color: 'pink' });
  });
});
