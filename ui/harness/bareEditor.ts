// The benchmarks' yardstick: the same document in a bare ProseMirror view
// (the schema's own DOM forms, undo history and the base keymap; no plugin,
// node view, decoration or style of the program's), and the Markdown
// library's default writer.
import { baseKeymap } from '@tiptap/pm/commands';
import { history } from '@tiptap/pm/history';
import { keymap } from '@tiptap/pm/keymap';
import { MarkdownSerializer, defaultMarkdownSerializer } from '@tiptap/pm/markdown';
import type { Node as PMNode } from '@tiptap/pm/model';
import { EditorState, Selection } from '@tiptap/pm/state';
import { EditorView } from '@tiptap/pm/view';

// The library's own sheet, in short: the rules an editable view needs.
const BARE_CSS = `
.bare-editor-frame { overflow-y: auto; }
.bare-editor-frame .ProseMirror { position: relative; outline: none; word-wrap: break-word;
  white-space: pre-wrap; white-space: break-spaces; font-variant-ligatures: none; }
.bare-editor-frame .ProseMirror pre { white-space: pre-wrap; }
.bare-editor-frame .ProseMirror li { position: relative; }
`;

function addSheet(): void {
  if (document.getElementById('bare-editor-css')) return;
  const style = document.createElement('style');
  style.id = 'bare-editor-css';
  style.textContent = BARE_CSS;
  document.head.append(style);
}

/** A scrolling frame of the given size on the page, as the note's own scroll container is. */
export function bareFrame(width: number, height: number): HTMLElement {
  addSheet();
  const frame = document.createElement('div');
  frame.className = 'bare-editor-frame';
  frame.style.width = `${width}px`;
  frame.style.height = `${height}px`;
  document.body.append(frame);
  return frame;
}

/** An editable bare view of `doc` in `frame`, the cursor at the end of the last text (as a load puts it). */
export function bareView(frame: HTMLElement, doc: PMNode): EditorView {
  const end = doc.resolve(doc.content.size);
  const state = EditorState.create({
    doc,
    selection: Selection.findFrom(end, -1, true) ?? Selection.atEnd(doc),
    plugins: [history(), keymap(baseKeymap)],
  });
  return new EditorView(frame, { state });
}

/** A load into a bare view: one replacing step, kept out of the history, as the editor's load is. */
export function bareLoad(view: EditorView, doc: PMNode): void {
  const { tr } = view.state;
  tr.replaceWith(0, tr.doc.content.size, doc.content);
  const end = tr.doc.resolve(tr.doc.content.size);
  tr.setSelection(Selection.findFrom(end, -1, true) ?? Selection.atEnd(tr.doc));
  tr.setMeta('addToHistory', false);
  view.dispatch(tr);
}

/** Resolves after the next frame has been drawn (a task queued from its animation callback). */
export function nextPaint(): Promise<void> {
  return new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
}

const d = defaultMarkdownSerializer;

/**
 * The library's default Markdown writer under the schema's node names; any
 * other node writes its content alone, any other mark nothing.
 */
const serializer = new MarkdownSerializer(
  {
    text: d.nodes.text!,
    paragraph: d.nodes.paragraph!,
    heading: d.nodes.heading!,
    blockquote: d.nodes.blockquote!,
    codeBlock: d.nodes.code_block!,
    horizontalRule: d.nodes.horizontal_rule!,
    bulletList: d.nodes.bullet_list!,
    orderedList: d.nodes.ordered_list!,
    listItem: d.nodes.list_item!,
    image: d.nodes.image!,
    hardBreak: d.nodes.hard_break!,
  },
  { bold: d.marks.strong!, italic: d.marks.em!, code: d.marks.code!, link: d.marks.link! },
  { strict: false, hardBreakNodeName: 'hardBreak' },
);

/**
 * The document through the default writer one top-level block at a time,
 * joined by blank lines: one writer state for a whole large note rereads its
 * ever longer output (a 1 MB note took half a minute), which no editor of
 * large notes would ship.
 */
export function bareMarkdown(doc: PMNode): string {
  const parts: string[] = [];
  doc.forEach((block) => {
    const out = serializer.serialize(doc.type.create(null, block), { tightLists: true });
    if (out) parts.push(out.replace(/\n+$/, ''));
  });
  return parts.join('\n\n');
}
