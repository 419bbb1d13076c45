// Large-note timings of the editor's Markdown paths, measured in the browser.
import type { Editor } from '@tiptap/core';

import {
  CONTENT_UPDATE_META,
  createMarkdownEditor,
  getEditorMarkdown,
  loadMarkdown,
  markdownToDoc,
} from '@/lib/editor';
import { markdownToDocThroughDom } from '@/lib/editor/markdown';

import { bareLoad, bareMarkdown, bareView } from './bareEditor';

export interface EditorBench {
  /** Medians over the rounds: loading into an editor on the page, and the document alone. */
  readMs: number;
  parseMs: number;
  /** The same through the browser's HTML parser, with the tables repaired by the editor after the load. */
  domReadMs: number;
  domParseMs: number;
  /** Where the written text first differs from the text read, or -1. */
  firstDifference: number;
  writeMs: number;
  /** The written text around its first difference from the text read; "" when they are equal. */
  writtenAround: string;
  /** The same read into a bare view and written by the library's default writer (medians). */
  bareReadMs: number;
  bareWriteMs: number;
}

/** The load as it was before the light tree: the browser's parser, then one replacing step. */
function loadThroughDom(editor: Editor, markdown: string): void {
  const doc = markdownToDocThroughDom(editor, markdown);
  const { tr } = editor.state;
  tr.replaceWith(0, tr.doc.content.size, doc.content);
  tr.setMeta('addToHistory', false);
  tr.setMeta(CONTENT_UPDATE_META, true);
  tr.setMeta('preventUpdate', false);
  editor.view.dispatch(tr);
}

function timed(run: () => void): number {
  const start = performance.now();
  run();
  return performance.now() - start;
}

/** Reads into a fresh bare view on the page, through the editor's own parser, and answers its time. */
function timedBareLoad(parser: Editor, markdown: string): number {
  const element = document.createElement('div');
  document.body.append(element);
  const view = bareView(element, parser.schema.topNodeType.createAndFill()!);
  try {
    return timed(() => bareLoad(view, markdownToDoc(parser, markdown)));
  } finally {
    view.destroy();
    element.remove();
  }
}

/** Runs `load` in a fresh editor on the page and answers its time. */
function timedLoad(markdown: string, load: (editor: Editor, markdown: string) => void): number {
  const element = document.createElement('div');
  document.body.append(element);
  const editor = createMarkdownEditor({ element });
  try {
    return timed(() => load(editor, markdown));
  } finally {
    editor.destroy();
    element.remove();
  }
}

const median = (values: number[]): number =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

const ROUNDS = 3;

/** Lets the page collect the garbage of the step before, which would otherwise land in the next one. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 500));

export async function benchEditor(markdown: string): Promise<EditorBench> {
  const times: Record<'read' | 'parse' | 'domRead' | 'domParse' | 'bareRead', number[]> = {
    read: [],
    parse: [],
    domRead: [],
    domParse: [],
    bareRead: [],
  };
  const parser = createMarkdownEditor();
  try {
    // Both paths alternate which goes first, so neither profits from the other's warm-up alone.
    for (let round = 0; round < ROUNDS; round++) {
      const light = async () => {
        await settle();
        times.parse.push(timed(() => markdownToDoc(parser, markdown)));
        await settle();
        times.read.push(timedLoad(markdown, loadMarkdown));
        await settle();
        times.bareRead.push(timedBareLoad(parser, markdown));
      };
      const dom = async () => {
        await settle();
        times.domParse.push(timed(() => markdownToDocThroughDom(parser, markdown)));
        await settle();
        times.domRead.push(timedLoad(markdown, loadThroughDom));
      };
      if (round % 2) {
        await dom();
        await light();
      } else {
        await light();
        await dom();
      }
    }
  } finally {
    parser.destroy();
  }

  const element = document.createElement('div');
  document.body.append(element);
  const editor = createMarkdownEditor({ element });
  try {
    loadMarkdown(editor, markdown);
    let written = '';
    const writes: number[] = [];
    const bareWrites: number[] = [];
    for (let round = 0; round < ROUNDS; round++) {
      await settle();
      writes.push(timed(() => (written = getEditorMarkdown(editor))));
      await settle();
      bareWrites.push(timed(() => bareMarkdown(editor.state.doc)));
    }
    let firstDifference = -1;
    for (let i = 0; i < Math.max(written.length, markdown.length); i++) {
      if (written[i] !== markdown[i]) {
        firstDifference = i;
        break;
      }
    }
    const writtenAround =
      firstDifference < 0
        ? ''
        : written.slice(Math.max(0, firstDifference - 60), firstDifference + 60);
    return {
      readMs: median(times.read),
      parseMs: median(times.parse),
      domReadMs: median(times.domRead),
      domParseMs: median(times.domParse),
      writeMs: median(writes),
      firstDifference,
      writtenAround,
      bareReadMs: median(times.bareRead),
      bareWriteMs: median(bareWrites),
    };
  } finally {
    editor.destroy();
    element.remove();
  }
}
