import { describe, expect, it } from 'vitest';

import { toEditorText, toFileText } from './frontmatter';

describe('toEditorText', () => {
  it.each([
    { name: 'no frontmatter', file: '# Title\n\nBody\n', text: '# Title\n\nBody\n', fm: false },
    {
      name: 'frontmatter and body',
      file: '---\ntitle: A\ntags: [x]\n---\n\n\n# Body\n',
      text: '```yaml\ntitle: A\ntags: [x]\n```\n\n# Body\n',
      fm: true,
    },
    {
      name: 'a byte-order mark before the dashes',
      file: '\uFEFF---\na: 1\n---\nBody',
      text: '```yaml\na: 1\n```\n\nBody',
      fm: true,
    },
    {
      name: 'CR LF and lone CR line ends',
      file: '---\r\na: 1\rb: 2\r\n---\r\nOne\r\nTwo\r',
      text: '```yaml\na: 1\nb: 2\n```\n\nOne\nTwo\n',
      fm: true,
    },
    {
      name: 'spaces and tabs after the dashes',
      file: '--- \t\na: 1\n---  \nBody\n',
      text: '```yaml\na: 1\n```\n\nBody\n',
      fm: true,
    },
    {
      name: 'only frontmatter',
      file: '---\na: 1\n---\n',
      text: '```yaml\na: 1\n```\n\n',
      fm: true,
    },
    {
      name: 'frontmatter holding a fence gets a longer one',
      file: '---\nnote: "```"\n---\nBody',
      text: '````yaml\nnote: "```"\n````\n\nBody',
      fm: true,
    },
    {
      name: 'dashes never closed',
      file: '---\na: 1\nBody\n',
      text: '---\na: 1\nBody\n',
      fm: false,
    },
    {
      name: 'dashes not at the start',
      file: 'Intro\n---\na\n---\n',
      text: 'Intro\n---\na\n---\n',
      fm: false,
    },
    { name: 'four dashes', file: '----\na\n---\n', text: '----\na\n---\n', fm: false },
  ])('$name', ({ file, text, fm }) => {
    const shown = toEditorText(file);
    expect(shown.text).toBe(text);
    expect(shown.frontmatter).toBe(fm);
  });
});

describe('toFileText', () => {
  const withFm = { frontmatter: true, bom: false };
  it.each([
    {
      name: 'the leading yaml block',
      text: '```yaml\ntitle: A\n```\n\n# Body\n',
      from: withFm,
      file: '---\ntitle: A\n---\n# Body\n',
    },
    {
      name: 'a four-backtick fence closed by four',
      text: '````yaml\nnote: "```"\n````\n\nBody',
      from: withFm,
      file: '---\nnote: "```"\n---\nBody',
    },
    {
      name: 'a closing fence of another length does not close it',
      text: '````yaml\na: 1\n```\nstill inside\n````\nBody',
      from: withFm,
      file: '---\na: 1\n```\nstill inside\n---\nBody',
    },
    {
      name: 'any info string',
      text: '```\na: 1\n```\nBody',
      from: withFm,
      file: '---\na: 1\n---\nBody',
    },
    {
      name: 'only the block',
      text: '```yaml\na: 1\n```\n',
      from: withFm,
      file: '---\na: 1\n---\n',
    },
    {
      name: 'a file without frontmatter keeps its code block',
      text: '```yaml\na: 1\n```\n\nBody',
      from: { frontmatter: false, bom: false },
      file: '```yaml\na: 1\n```\n\nBody',
    },
    {
      name: 'the block deleted in the editor',
      text: '# Body\n',
      from: withFm,
      file: '# Body\n',
    },
    {
      name: 'the byte-order mark written back',
      text: '```yaml\na: 1\n```\n\nBody',
      from: { frontmatter: true, bom: true },
      file: '\uFEFF---\na: 1\n---\nBody',
    },
  ])('$name', ({ text, from, file }) => {
    expect(toFileText(text, from)).toBe(file);
  });

  it.each([
    '---\ntitle: A\ntags:\n  - x\n---\n# Body\n\nText\n',
    '\uFEFF---\na: 1\n---\nBody',
    '---\na: 1\n---\n',
    'No frontmatter at all\n',
  ])('round trip of %j', (file) => {
    expect(toFileText(toEditorText(file).text, toEditorText(file))).toBe(file);
  });
});
