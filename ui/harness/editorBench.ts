// Large-note timings of the editor's Markdown paths, measured in the browser.
import { createMarkdownEditor, getEditorMarkdown, loadMarkdown, markdownToDoc } from '@/lib/editor';

export interface EditorBench {
  readMs: number;
  /** Of the read, the part that builds the document (markdown-it and the schema's parser). */
  parseMs: number;
  /** Where the written text first differs from the text read, or -1. */
  firstDifference: number;
  writeMs: number;
  /** The written text around its first difference from the text read; "" when they are equal. */
  writtenAround: string;
}

export function benchEditor(markdown: string): EditorBench {
  const element = document.createElement('div');
  document.body.append(element);
  const editor = createMarkdownEditor({ element });
  try {
    const parseStart = performance.now();
    markdownToDoc(editor, markdown);
    const parseMs = performance.now() - parseStart;
    const readStart = performance.now();
    loadMarkdown(editor, markdown);
    const readMs = performance.now() - readStart;
    const writeStart = performance.now();
    const written = getEditorMarkdown(editor);
    const writeMs = performance.now() - writeStart;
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
    return { readMs, parseMs, writeMs, firstDifference, writtenAround };
  } finally {
    editor.destroy();
    element.remove();
  }
}
