// A note opened in a bare view, timed the way the note benchmark times a tab:
// from the text to an editable, drawn view.
import { createMarkdownEditor, markdownToDoc } from '@/lib/editor';

import { bareFrame, bareView, nextPaint } from './bareEditor';

export interface BareOpen {
  /** The editor's own reader and parser, the share of `openMs` that the note's open pays too. */
  parseMs: number;
  openMs: number;
}

let parser: ReturnType<typeof createMarkdownEditor> | null = null;

/**
 * Opens `markdown` in a bare view in a frame of the given size and leaves it
 * on the page; its element answers `editor.view` as a note editor's does, so
 * that the benchmark types into both alike.
 */
export async function openBare(markdown: string, width: number, height: number): Promise<BareOpen> {
  parser ??= createMarkdownEditor();
  document.querySelectorAll('.bare-editor-frame').forEach((frame) => frame.remove());
  const frame = bareFrame(width, height);
  const start = performance.now();
  const doc = markdownToDoc(parser, markdown);
  const parseMs = performance.now() - start;
  const view = bareView(frame, doc);
  Object.assign(view.dom, { editor: { view } });
  await nextPaint();
  return { parseMs, openMs: performance.now() - start };
}
