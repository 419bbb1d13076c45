// Markdown in and out of the editor: tiptap-markdown with the program's reader
// and both large-note fast paths.
import { Editor } from '@tiptap/core';
import type { AnyExtension, EditorOptions } from '@tiptap/core';
import { DOMParser as PMDOMParser, Fragment } from '@tiptap/pm/model';
import type { Mark, Node as PMNode, Schema, TagParseRule } from '@tiptap/pm/model';
import { EditorState, Selection } from '@tiptap/pm/state';
import { fixTables } from '@tiptap/pm/tables';
import { Markdown } from 'tiptap-markdown';

import { defaultAttachments, editorSchemaExtensions } from './extensions';
import type { EditorSchemaOptions } from './extensions';
import { normalizeMarkdown } from './normalize';
import { OUTLINE_IDS_GIVEN_META, withOutlineIds } from './outlineIds';
import { supportsSelector } from './lightDom';
import { createReader } from './read';
import type { MarkdownReader } from './read';
import type { SerializerState } from './serialize';

/** The transaction flag of a content load; such a change never triggers a save. */
export const CONTENT_UPDATE_META = 'vellaris-content-update';

interface TiptapSerializer {
  nodes: Record<string, unknown>;
  marks: Record<string, unknown>;
  serialize(content: PMNode | Fragment): string;
}

interface MarkdownStorage {
  options: Record<string, unknown>;
  parser: { parse(content: unknown, options?: { inline?: boolean }): unknown };
  serializer: TiptapSerializer;
  getMarkdown(): string;
  reader: MarkdownReader;
  standalone: boolean;
  /** Whether the loaded text ended with a line feed (a new note does). */
  finalNewline: boolean;
}

type StateClass = new (
  nodes: Record<string, unknown>,
  marks: Record<string, unknown>,
  options: Record<string, unknown>,
) => SerializerState;

const stateClasses = new WeakMap<TiptapSerializer, StateClass>();

/** The serializer's own state class, found by letting it serialize an empty paragraph. */
function stateClassOf(serializer: TiptapSerializer, doc: PMNode): StateClass {
  const known = stateClasses.get(serializer);
  if (known) return known;
  let found: StateClass | undefined;
  const probe = Object.create(serializer, {
    nodes: {
      get: () => ({
        paragraph: (state: SerializerState) => {
          found = state.constructor as StateClass;
        },
      }),
    },
    marks: { get: () => ({}) },
  }) as TiptapSerializer;
  probe.serialize(doc.type.schema.node('doc', null, [doc.type.schema.node('paragraph')]));
  if (!found) throw new Error('The Markdown serializer did not run');
  const fixed = withDelimiterFirst(found);
  stateClasses.set(serializer, fixed);
  return fixed;
}

/**
 * The serializer notes where an emphasis opens before the block's line prefix
 * ("> ") is written, and its clean-up then moves the emphasis marker into that
 * prefix ("> **a" became "****a"). The prefix is written first here.
 */
function withDelimiterFirst(Base: StateClass): StateClass {
  return class extends (Base as unknown as new (...args: unknown[]) => SerializerState) {
    markString(mark: Mark, open: boolean, parent: PMNode, index: number): string {
      const info = (
        this as unknown as { marks: Record<string, { expelEnclosingWhitespace?: boolean }> }
      ).marks[mark.type.name];
      if (open && info?.expelEnclosingWhitespace) this.write();
      return super.markString(mark, open, parent, index);
    }
    renderInline(parent: PMNode, fromBlockStart?: boolean): void {
      const marks = (this as unknown as { marks: Record<string, { mixable?: boolean }> }).marks;
      super.renderInline(withLongestMarksOutside(parent, marks), fromBlockStart);
    }
  } as unknown as StateClass;
}

/**
 * Emphasis that opens on the same text is written with the mark that reaches
 * further outside: "_**a**: b_" as "***a**: b*". In the schema's order the
 * inner mark would close both and reopen one ("***a****: b*"), which reads
 * otherwise. Only text whose marks may all be written in either order moves.
 */
function withLongestMarksOutside(
  parent: PMNode,
  forms: Record<string, { mixable?: boolean }>,
): PMNode {
  const children: PMNode[] = [];
  parent.forEach((child) => children.push(child));
  // Where each child's marks end: the index of the last child in a row holding the mark.
  const ends: number[][] = [];
  for (let i = children.length - 1; i >= 0; i--) {
    const next = children[i + 1];
    ends[i] = children[i]!.marks.map((mark) => {
      const at = next ? next.marks.findIndex((other) => other.eq(mark)) : -1;
      return at < 0 ? i : ends[i + 1]![at]!;
    });
  }
  let changed = false;
  const reordered = children.map((node, i) => {
    if (!node.isText || node.marks.length < 2) return node;
    if (!node.marks.every((mark) => forms[mark.type.name]?.mixable)) return node;
    const before = children[i - 1]?.marks ?? [];
    const open = node.marks.filter((mark) => mark.isInSet(before));
    const fresh = node.marks
      .map((mark, order) => ({ mark, order, reach: ends[i]![order]! }))
      .filter(({ mark }) => !mark.isInSet(before))
      .sort((a, b) => b.reach - a.reach || a.order - b.order)
      .map((entry) => entry.mark);
    const marks = [...open, ...fresh];
    if (marks.every((mark, at) => mark === node.marks[at])) return node;
    changed = true;
    return node.mark(marks);
  });
  return changed ? parent.copy(Fragment.fromArray(reordered)) : parent;
}

function storageOf(editor: Editor): MarkdownStorage {
  return (editor.storage as unknown as { markdown: MarkdownStorage }).markdown;
}

/**
 * The document as Markdown, one top-level block at a time: each block's state
 * stays small, where one state for the whole note rereads its ever longer
 * output. Blocks are joined as the whole-document serializer joins them.
 */
export function serializeDocument(editor: Editor, doc: PMNode = editor.state.doc): string {
  const markdown = storageOf(editor);
  const serializer = markdown.serializer;
  const State = stateClassOf(serializer, doc);
  const nodes = serializer.nodes;
  const marks = serializer.marks;
  const parts: string[] = [];
  let previous: PMNode | null = null;
  doc.forEach((block, _offset, index) => {
    const state = new State(nodes, marks, { hardBreakNodeName: 'hardBreak' });
    state.standalone = markdown.standalone;
    state.render(block, doc, index);
    if (state.out) {
      // A list right after a list of its own type is set apart by a second blank line.
      const sameList =
        previous?.type === block.type && (block.type.spec.group ?? '').split(' ').includes('list');
      if (parts.length) parts.push(sameList ? '\n\n\n' : '\n\n');
      parts.push(state.out.replace(/\n+$/, ''));
      previous = block;
    } else if (state.closed) {
      previous = block;
    }
  });
  return parts.join('');
}

/** The whole-document serializer, the slow reference the fast path matches. */
export function serializeWhole(editor: Editor, doc: PMNode = editor.state.doc): string {
  const markdown = storageOf(editor);
  const serializer = markdown.serializer;
  const State = stateClassOf(serializer, doc);
  const state = new State(serializer.nodes, serializer.marks, { hardBreakNodeName: 'hardBreak' });
  state.standalone = markdown.standalone;
  state.renderContent(doc);
  return state.out;
}

/** A document as a note body, normalised as saves write it. */
export function documentToMarkdown(editor: Editor, doc: PMNode, finalNewline: boolean): string {
  const body = serializeDocument(editor, doc);
  return normalizeMarkdown(body + (finalNewline && body ? '\n' : ''));
}

/** Whether a body ends with a line feed; an empty (new) note will. */
export function endsWithLineFeed(markdown: string): boolean {
  return markdown === '' || /\n$/.test(markdown.replace(/\r\n?/g, '\n'));
}

/** The editor's current Markdown, normalised as saves write it; "" for a missing editor. */
export function getEditorMarkdown(editor: Editor | null | undefined): string {
  if (!editor || editor.isDestroyed) return '';
  return documentToMarkdown(editor, editor.state.doc, storageOf(editor).finalNewline);
}

const lightReadable = new WeakMap<Schema, boolean>();

/** Whether every parse rule of the schema can read the light tree: plain selectors, no content hooks. */
function readsLightTree(parser: PMDOMParser): boolean {
  let known = lightReadable.get(parser.schema);
  if (known === undefined) {
    known = parser.rules.every((rule) => {
      if (!('tag' in rule) || rule.tag === undefined) return true;
      const tagRule = rule as TagParseRule;
      return supportsSelector(tagRule.tag) && !tagRule.contentElement && !tagRule.getContent;
    });
    lightReadable.set(parser.schema, known);
  }
  return known;
}

/** Reads Markdown into a document of the editor's schema without touching the editor. */
export function markdownToDoc(editor: Editor, markdown: string): PMNode {
  const reader = storageOf(editor).reader;
  const parser = PMDOMParser.fromSchema(editor.schema);
  // The schema's parser reads the light tree as it reads the DOM.
  const tree = readsLightTree(parser) ? reader.toTree(markdown) : null;
  if (tree) {
    try {
      return parser.parse(tree as unknown as globalThis.Node);
    } catch {
      // An added extension's rule asked more of the element than the light tree has.
    }
  }
  return parser.parse(reader.toElement(markdown));
}

/** The same through the browser's HTML parser: the reference the light tree is checked against. */
export function markdownToDocThroughDom(editor: Editor, markdown: string): PMNode {
  return PMDOMParser.fromSchema(editor.schema).parse(storageOf(editor).reader.toElement(markdown));
}

const hasTable = (node: PMNode): boolean => {
  if (node.type.spec.tableRole === 'table') return true;
  let found = false;
  node.descendants((child) => {
    if (child.type.spec.tableRole === 'table') found = true;
    return !found && !child.isTextblock;
  });
  return found;
};

/**
 * The tables' own repairs (cells of a column given the column's width), made on
 * each top-level block alone. Made by the editor after a load, each repair would
 * be a step over the whole note: for a note of many tables, most of the load time.
 */
function withFixedTables(doc: PMNode): PMNode {
  let changed = false;
  const blocks: PMNode[] = [];
  doc.forEach((block) => {
    let fixed = block;
    if (hasTable(block)) {
      const tr = fixTables(EditorState.create({ doc: doc.type.create(null, block) }));
      if (tr) {
        fixed = tr.doc.firstChild!;
        changed = true;
      }
    }
    blocks.push(fixed);
  });
  return changed ? doc.copy(Fragment.from(blocks)) : doc;
}

/**
 * Replaces the editor's content with Markdown: one transaction, kept out of the
 * undo history and flagged as a content load.
 */
export function loadMarkdown(editor: Editor, markdown: string): void {
  const storage = storageOf(editor);
  storage.finalNewline = endsWithLineFeed(markdown);
  let doc = withFixedTables(markdownToDoc(editor, markdown));
  const { tr } = editor.state;
  if (editor.extensionManager.extensions.some((each) => each.name === 'headingOutline')) {
    doc = withOutlineIds(doc);
    tr.setMeta(OUTLINE_IDS_GIVEN_META, true);
  }
  tr.replaceWith(0, tr.doc.content.size, doc.content);
  // The cursor goes to the end of the last text, not onto a trailing embed: a node
  // selection hides the text selection, which makes the view measure the whole note.
  const end = tr.doc.resolve(tr.doc.content.size);
  tr.setSelection(Selection.findFrom(end, -1, true) ?? Selection.atEnd(tr.doc));
  tr.setMeta('addToHistory', false);
  tr.setMeta(CONTENT_UPDATE_META, true);
  tr.setMeta('preventUpdate', false);
  editor.view.dispatch(tr);
}

export interface EditorMarkdownOptions extends EditorSchemaOptions {
  extensions?: AnyExtension[];
}

/** tiptap-markdown with the program's reader in place of its own. */
const VellarisMarkdown = Markdown.extend<{ schema: EditorSchemaOptions }>({
  addOptions() {
    return { ...this.parent?.(), schema: {} } as never;
  },
  onBeforeCreate() {
    const editor = this.editor;
    const content = editor.options.content;
    // Let the library set up its storage without parsing the note twice.
    editor.options.content = '';
    this.parent?.();
    const schemaOptions = (this.options as unknown as { schema: EditorSchemaOptions }).schema;
    const attachments = schemaOptions.attachments ?? defaultAttachments;
    const reader = createReader({
      standalone: Boolean(schemaOptions.standalone),
      fileExtensions: schemaOptions.fileExtensions ?? [],
      attachmentSrc: (name) => attachments.srcFor(name),
    });
    const storage = storageOf(editor);
    storage.reader = reader;
    storage.standalone = Boolean(schemaOptions.standalone);
    storage.finalNewline = true;
    storage.parser = {
      parse: (value, options) => {
        if (typeof value !== 'string') return value;
        const element = reader.toElement(value);
        if (
          options?.inline &&
          element.children.length === 1 &&
          element.firstElementChild?.matches('p')
        ) {
          return element.firstElementChild.innerHTML;
        }
        return element.innerHTML;
      },
    };
    storage.getMarkdown = () => getEditorMarkdown(editor);
    if (typeof content === 'string') {
      storage.finalNewline = endsWithLineFeed(content);
    }
    (editor.options as { initialContent?: unknown }).initialContent = content;
    editor.options.content =
      typeof content === 'string' ? (storage.parser.parse(content) as string) : content;
  },
});

/** Every extension of a note editor (or, with `standalone`, of a standalone document). */
export function editorExtensions(options: EditorMarkdownOptions = {}): AnyExtension[] {
  return [
    ...editorSchemaExtensions(options),
    VellarisMarkdown.configure({
      html: true,
      tightLists: true,
      linkify: false,
      breaks: true,
      bulletListMarker: '-',
      schema: options,
    } as never),
    ...(options.extensions ?? []),
  ];
}

/** An editor without a view on screen, for reading and writing Markdown (and tests). */
export function createMarkdownEditor(
  options: EditorMarkdownOptions & { content?: string } & Partial<EditorOptions> = {},
): Editor {
  const { content = '', standalone, fileExtensions, attachments, extensions, ...rest } = options;
  const editor = new Editor({
    ...rest,
    extensions: editorExtensions({ standalone, fileExtensions, attachments, extensions }),
    content: '',
  });
  if (content) loadMarkdown(editor, content);
  else storageOf(editor).finalNewline = true;
  return editor;
}
