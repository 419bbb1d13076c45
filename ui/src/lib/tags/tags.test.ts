// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';

import { createMarkdownEditor } from '@/lib/editor';

import { documentTags, findTags, tagCompletions, typedTag } from './index';

const tagsOf = (markdown: string) => {
  const doc = createMarkdownEditor({ content: markdown });
  const found = documentTags(doc.state.doc).map((match) => ({
    tag: match.tag,
    text: doc.state.doc.textBetween(match.from, match.to),
  }));
  doc.destroy();
  return found.map((each) => each.tag + (each.text === `#${each.tag}` ? '' : ` at ${each.text}`));
};

describe('the tag pattern', () => {
  it.each([
    { text: '#tag', tags: ['tag'] },
    { text: 'a#b', tags: [] },
    { text: '#日本/語-x', tags: ['日本/語-x'] },
    { text: 'one #a_b and\t#c.', tags: ['a_b', 'c'] },
    { text: '# heading-like', tags: [] },
    { text: '##double', tags: [] },
    { text: '#हिन्दी', tags: ['हिन्दी'] },
  ])('$text', ({ text, tags }) => {
    expect(findTags(text).map((match) => match.tag)).toEqual(tags);
  });

  it.each([
    { markdown: 'see #tag here', tags: ['tag'] },
    { markdown: '`#tag` in code', tags: [] },
    { markdown: '`x`#tag right after code', tags: [] },
    { markdown: '[#tag](https://a.example) in a link', tags: [] },
    { markdown: '```\n#tag\n```', tags: [] },
    { markdown: 'line\\\n#next after a line break', tags: ['next'] },
    { markdown: '- [ ] task #work/today', tags: ['work/today'] },
  ])('in a document: $markdown', ({ markdown, tags }) => {
    expect(tagsOf(markdown)).toEqual(tags);
  });
});

describe('tag completion', () => {
  it.each([
    { before: 'see #', query: '', from: 4 },
    { before: '#pro', query: 'pro', from: 0 },
    { before: 'a#pro', query: null, from: 0 },
    { before: 'see #pro ', query: null, from: 0 },
  ])('typing "$before"', ({ before, query, from }) => {
    const typed = typedTag(before);
    expect(typed?.query ?? null).toBe(query);
    if (query !== null) expect(typed?.from).toBe(from);
  });

  it('offers the first 8 known tags, or the first 8 containing the text in any case', () => {
    const known = Array.from({ length: 12 }, (_, i) => `tag${i}`).concat(['Project', 'myproj']);
    expect(tagCompletions(known, '')).toEqual(known.slice(0, 8));
    expect(tagCompletions(known, 'PROJ')).toEqual(['Project', 'myproj']);
  });
});
