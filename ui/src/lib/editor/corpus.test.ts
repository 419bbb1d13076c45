// @vitest-environment jsdom
// The Markdown round trip on a real corpus: the CommonMark examples and spec,
// the READMEs of the interface's own packages, and our fixtures in every form.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

import MarkdownIt from 'markdown-it';
import { describe, expect, it } from 'vitest';

import {
  createMarkdownEditor,
  documentToMarkdown,
  endsWithLineFeed,
  markdownToDoc,
  normalizeMarkdown,
} from './index';
import { defaultAttachments } from './extensions';
import { markdownToDocThroughDom, serializeWhole } from './markdown';
import { createReader } from './read';

// The jsdom environment gives modules web addresses; the tests run from ui/.
const UI_ROOT = process.cwd();
const HERE = join(UI_ROOT, 'src', 'lib', 'editor');
const FIXTURES = join(HERE, 'fixtures');

interface CorpusFile {
  name: string;
  text: string;
  fixture: boolean;
}

function corpus(): CorpusFile[] {
  const files: CorpusFile[] = [];
  const require = createRequire(join(UI_ROOT, 'package.json'));
  const spec = require('commonmark-spec') as { text: string; tests: { markdown: string }[] };
  spec.tests.forEach((test, i) =>
    files.push({
      name: `commonmark example ${i + 1}`,
      text: test.markdown.replace(/→/g, '\t'),
      fixture: false,
    }),
  );
  files.push({ name: 'commonmark spec.txt', text: spec.text, fixture: false });

  const lock = JSON.parse(readFileSync(join(UI_ROOT, 'package-lock.json'), 'utf8')) as {
    packages: Record<string, unknown>;
  };
  const seen = new Set<string>();
  const readmes = Object.keys(lock.packages)
    .filter((path) => path.startsWith('node_modules/'))
    .map((path) => join(path, 'README.md'))
    .filter((path) => existsSync(join(UI_ROOT, path)))
    .sort();
  for (const path of readmes) {
    const text = readFileSync(join(UI_ROOT, path), 'utf8');
    if (seen.has(text)) continue;
    seen.add(text);
    files.push({ name: path, text, fixture: false });
  }
  for (const name of readdirSync(FIXTURES).sort()) {
    files.push({
      name: `fixture ${name}`,
      text: readFileSync(join(FIXTURES, name), 'utf8'),
      fixture: true,
    });
  }
  return files.map((file) => ({ ...file, text: file.text.replace(/\r\n/g, '\n') }));
}

// The oracle: markdown-it with none of the program's rules.
const oracle = new MarkdownIt('default', { html: true, breaks: true, linkify: false });

const BLOCK_TAGS =
  'p|li|ul|ol|h[1-6]|blockquote|table|thead|tbody|tr|td|th|div|hr|pre|dl|dt|dd|details|summary|section|math';

/** Folds exactly what the editor normalises: list tightness, white space, alignment, math, callouts, embeds. */
const inert = document.implementation.createHTMLDocument('');

function canonical(html: string): string {
  const root = inert.createElement('body');
  root.innerHTML = html;
  // Math: "math"/"latex" fences and "$$" paragraphs are one form.
  root.querySelectorAll('pre > code').forEach((code) => {
    if (/\blanguage-(math|latex)\b/.test(code.className)) {
      const math = root.ownerDocument.createElement('math');
      math.textContent = (code.textContent ?? '').trim();
      code.parentElement!.replaceWith(math);
    }
  });
  root.querySelectorAll('p').forEach((p) => {
    const text = Array.from(p.childNodes)
      .map((node) =>
        node.nodeName === 'BR' ? '\n' : node.nodeType === 3 ? node.textContent : null,
      )
      .join('');
    if (Array.from(p.childNodes).some((node) => node.nodeType !== 3 && node.nodeName !== 'BR'))
      return;
    const match = /^\s*\$\$([\s\S]*?)\$\$\s*$/.exec(text);
    if (match && !match[1]!.includes('$$')) {
      const math = root.ownerDocument.createElement('math');
      math.textContent = match[1]!.replace(/\n[ \t]+/g, '\n').trim();
      p.replaceWith(math);
    }
  });
  // Callouts: the marker's case and whether its text is on the marker's line.
  // One pass per quote, so the paragraph a lone marker merged into is the one checked next.
  root.querySelectorAll('blockquote').forEach((quote) => {
    let p = quote.firstElementChild;
    if (p?.nodeName !== 'P') return;
    const next = p.nextElementSibling;
    if (/^\s*\[![A-Za-z][\w-]*\]\s*$/.test(p.textContent ?? '') && next?.nodeName === 'P') {
      next.prepend(`${(p.textContent ?? '').trim()} `);
      p.remove();
      p = next;
    }
    const first = p.firstChild;
    if (first?.nodeType !== 3) return;
    const match = /^\[!([A-Za-z][\w-]*)\]/.exec(first.textContent ?? '');
    if (!match) return;
    first.textContent = `[!${match[1]!.toUpperCase()}] ${(first.textContent ?? '').slice(match[0].length).replace(/^\s+/, '')}`;
    if (first.nextSibling?.nodeName === 'BR' && !first.textContent.slice(match[0].length).trim()) {
      first.nextSibling.remove();
    }
  });
  // The preview comment after a YouTube frame.
  root.querySelectorAll('iframe').forEach((frame) => {
    let next = frame.nextSibling;
    while (next?.nodeType === 3 && !next.textContent?.trim()) next = next.nextSibling;
    if (next?.nodeType === 8 && next.textContent?.startsWith('vellaris-link-preview:'))
      next.remove();
  });
  // ProseMirror holds a mark once and in its own order: a mark inside the same mark, and the
  // order of a link and emphasis around the same text, are one form.
  for (const tag of ['em', 'strong', 'del', 's', 'code', 'a']) {
    root.querySelectorAll(`${tag} ${tag}`).forEach((inner) => {
      if (tag === 'a') return;
      inner.replaceWith(...Array.from(inner.childNodes));
    });
  }
  const rank = ['A', 'EM', 'STRONG', 'DEL', 'S'];
  root.querySelectorAll('a, em, strong, del, s').forEach((outer) => {
    const only = outer.childNodes.length === 1 ? outer.firstChild : null;
    if (!only || !rank.includes(only.nodeName)) return;
    if (rank.indexOf(only.nodeName) >= rank.indexOf(outer.nodeName)) return;
    const link = only as Element;
    outer.replaceChildren(...Array.from(link.childNodes));
    outer.replaceWith(link);
    link.replaceChildren(outer);
  });
  // Tight and loose lists.
  root.querySelectorAll('li > p').forEach((p) => {
    p.replaceWith(...Array.from(p.childNodes), root.ownerDocument.createTextNode(' '));
  });
  // Line breaks inside headings.
  root.querySelectorAll('h1 br, h2 br, h3 br, h4 br, h5 br, h6 br').forEach((br) => {
    br.replaceWith(root.ownerDocument.createTextNode(' '));
  });
  root.querySelectorAll('th, td').forEach((cell) => cell.removeAttribute('style'));
  root.normalize();
  // White space outside <pre>.
  const walker = root.ownerDocument.createTreeWalker(root, 4);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.parentElement?.closest('pre')) continue;
    node.textContent = (node.textContent ?? '').replace(/[ \t\n\r]+/g, ' ');
  }
  const foldOutsidePre = (part: string) =>
    part
      // Blanks at the edges of inline elements stand outside them, and a blank-only one is nothing.
      .replace(/\s+<\/(a|em|strong|code|del|s)>/g, '</$1> ')
      .replace(/<(a|em|strong|code|del|s)(\s[^>]*)?>\s+/g, ' <$1$2>')
      .replace(/<(em|strong|code|del|s)><\/\1>/g, '')
      .replace(/ {2,}/g, ' ')
      // Emphasis on the blank between two emphasised words is invisible.
      .replace(/<\/(em|strong|del|s)> <\1>/g, ' ')
      .replace(new RegExp(`\\s*(</?(?:${BLOCK_TAGS})\\b[^>]*>)\\s*`, 'g'), '$1')
      .replace(/\s*<br>\s*/g, '<br>');
  root.querySelectorAll('img[alt]').forEach((img) => {
    img.setAttribute('alt', (img.getAttribute('alt') ?? '').replace(/\s+/g, ' '));
  });
  return root.innerHTML
    .split(/(<pre[\s\S]*?<\/pre>)/)
    .map((part, i) => (i % 2 ? part : foldOutsidePre(part)))
    .join('')
    .replace(/\s+(<pre)/g, '$1')
    .replace(/(<\/pre>)\s+/g, '$1')
    .trim();
}

function exceptions(): Set<string> {
  const path = join(HERE, 'corpus-exceptions.txt');
  return new Set(
    readFileSync(path, 'utf8')
      .split('\n')
      .map((line) => line.split('\t')[0]!.trim())
      .filter((name) => name && !name.startsWith('#')),
  );
}

describe('the Markdown round trip on the corpus', () => {
  it(
    'keeps every file: idempotent, same content, fixtures byte for byte',
    // About 1000 files through jsdom: minutes on a busy machine.
    { timeout: 1_800_000 },
    () => {
      const started = performance.now();
      const editor = createMarkdownEditor();
      let doc = editor.state.doc;
      // The editor's schema and serializer; its view is left out, which only draws.
      const save = (text: string): string => {
        doc = markdownToDoc(editor, text);
        return documentToMarkdown(editor, doc, endsWithLineFeed(text));
      };
      // The reader's light tree, checked against the browser's parser on every file.
      const reader = createReader({
        standalone: false,
        fileExtensions: [],
        attachmentSrc: (name) => defaultAttachments.srcFor(name),
      });
      const accepted = exceptions();
      const failures: string[] = [];
      const files = corpus();
      for (const file of files) {
        let problem: string | null = null;
        try {
          const s1 = save(file.text);
          const read = doc;
          // The whole-document serializer is the slow reference: compared on files it finishes quickly.
          const whole = file.text.length < 50_000 ? serializeWhole(editor, doc) : null;
          const s2 = save(s1);
          if (!reader.toTree(file.text)) problem = "read through the browser's HTML parser";
          else if (!read.eq(markdownToDocThroughDom(editor, file.text)))
            problem = `the light tree reads another document than the DOM:\n${JSON.stringify(markdownToDocThroughDom(editor, file.text).toJSON())}\n${JSON.stringify(read.toJSON())}`;
          else if (file.fixture && s1 !== file.text) problem = `changed on save:\n${s1}`;
          else if (s2 !== s1) problem = `not idempotent:\n--- S1\n${s1}\n--- S2\n${s2}`;
          else if (
            whole !== null &&
            // The body's final line feed is decided apart from the blocks.
            normalizeMarkdown(whole).replace(/\n+$/, '') !== s1.replace(/\n+$/, '')
          ) {
            problem = `fast path differs from the whole-document serializer:\n${whole}`;
          } else {
            const before = canonical(oracle.render(file.text));
            const after = canonical(oracle.render(s1));
            if (before !== after)
              problem = `content differs:\n--- S1\n${s1}\n--- F\n${before}\n--- S1\n${after}`;
          }
        } catch (error) {
          problem = `threw ${String(error)}`;
        }
        if (problem && !accepted.has(file.name)) failures.push(`${file.name}: ${problem}`);
      }
      editor.destroy();
      console.log(
        `Round trip of ${files.length} corpus files: ${Math.round(performance.now() - started)} ms`,
      );
      expect(failures.join('\n\n========\n\n')).toBe('');
    },
  );
});
