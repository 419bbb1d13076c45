// Headings: their outline ids, the collapse of the sections under them, the
// heading level keys and the way to a heading by its anchor.
import { Extension } from '@tiptap/core';
import type { Editor } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import { Plugin, PluginKey, TextSelection } from '@tiptap/pm/state';
import type { EditorState, Transaction } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';

import { headingAnchors } from '@/lib/links';

import { editedTopBlocks } from './blockEdits';
import { CONTENT_UPDATE_META } from './markdown';
import { OUTLINE_IDS_GIVEN_META, outlineIdChanges } from './outlineIds';

export const HEADING_NOT_FOUND = (anchor: string) => `Heading “${anchor}” was not found`;

export interface HeadingOutlineOptions {
  /** The outline ids collapsed in the note when it is loaded. */
  collapsedOf: (noteId: string) => readonly string[];
  /** Told whenever the note's collapsed ids change. */
  onCollapsedChange: (noteId: string, ids: string[]) => void;
}

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    headingOutline: {
      /** Collapses or expands the heading at `pos` (the one around the cursor without it). */
      toggleCollapse: (pos?: number) => ReturnType;
      collapseAllHeadings: () => ReturnType;
      expandAllHeadings: () => ReturnType;
    };
  }
}

export const headingOutlineKey = new PluginKey<Set<string>>('vellaris-heading-outline');
const SET_COLLAPSED = 'vellaris-set-collapsed';

interface TopHeading {
  pos: number;
  level: number;
  id: string | null;
  node: PMNode;
}

function topHeadings(doc: PMNode): TopHeading[] {
  const found: TopHeading[] = [];
  doc.forEach((node, pos) => {
    if (node.type.name === 'heading') {
      const id = (node.attrs['data-outline-id'] as string | null) ?? null;
      found.push({ pos, level: Number(node.attrs.level), id, node });
    }
  });
  return found;
}

/** The headings to collapse for "collapse all": each one not inside a section already collapsed. */
export function collapseAllIds(levels: readonly { level: number; id: string | null }[]): string[] {
  const ids: string[] = [];
  let minimum = Infinity;
  for (const heading of levels) {
    if (heading.level > minimum) continue;
    minimum = heading.level;
    if (heading.id) ids.push(heading.id);
  }
  return ids;
}

function hiddenDecorations(doc: PMNode, collapsed: ReadonlySet<string>): DecorationSet {
  if (collapsed.size === 0) return DecorationSet.empty;
  const decorations: Decoration[] = [];
  let hideBelow: number | null = null;
  doc.forEach((node, pos) => {
    const level = node.type.name === 'heading' ? Number(node.attrs.level) : null;
    if (level !== null && hideBelow !== null && level <= hideBelow) hideBelow = null;
    if (hideBelow !== null) {
      decorations.push(
        Decoration.node(pos, pos + node.nodeSize, { class: 'is-collapsed-content' }),
      );
      return;
    }
    const id = level === null ? null : (node.attrs['data-outline-id'] as string | null);
    if (level !== null && id && collapsed.has(id)) {
      decorations.push(
        Decoration.node(pos, pos + node.nodeSize, { class: 'is-collapsed-heading' }),
      );
      hideBelow = level;
    }
  });
  return DecorationSet.create(doc, decorations);
}

function chevrons(doc: PMNode, collapsed: ReadonlySet<string>, toggle: (id: string) => void) {
  const widgets: Decoration[] = [];
  for (const heading of topHeadings(doc)) {
    const id = heading.id;
    if (!id) continue;
    const closed = collapsed.has(id);
    widgets.push(
      Decoration.widget(
        heading.pos + 1,
        () => {
          const button = document.createElement('button');
          button.type = 'button';
          button.className = 'heading-chevron';
          button.contentEditable = 'false';
          button.tabIndex = -1;
          button.dataset.collapsed = String(closed);
          button.setAttribute('aria-label', closed ? 'Expand section' : 'Collapse section');
          button.textContent = closed ? '▸' : '▾';
          button.addEventListener('mousedown', (event) => {
            event.preventDefault();
            toggle(id);
          });
          return button;
        },
        { side: -1, key: `${id}:${closed}`, ignoreSelection: true },
      ),
    );
  }
  return widgets;
}

/** The outline ids of the headings in `block`, in order; null when one has none. */
function headingIdsIn(block: PMNode): string[] | null {
  const ids: string[] = [];
  let missing = false;
  const visit = (node: PMNode): boolean => {
    if (node.type.name !== 'heading') return !node.isTextblock;
    const id = node.attrs['data-outline-id'] as string | null;
    if (id) ids.push(id);
    else missing = true;
    return false;
  };
  if (visit(block)) block.descendants(visit);
  return missing ? null : ids;
}

/**
 * Whether `tr` only edited inside top-level blocks whose headings keep their
 * ids, in the same order: ids that were unique stay unique, none to assign.
 */
function keepsHeadingIds(tr: Transaction): boolean {
  const edited = editedTopBlocks(tr);
  return (
    edited?.every((index) => {
      const before = headingIdsIn(tr.before.child(index));
      const after = headingIdsIn(tr.doc.child(index));
      return (
        before !== null &&
        after !== null &&
        before.length === after.length &&
        before.every((id, i) => after[i] === id)
      );
    }) ?? false
  );
}

/** Whether a top-level block reads the same to the section decorations: no heading, or the same heading. */
function sameSection(before: PMNode, after: PMNode): boolean {
  const heading = (node: PMNode) =>
    node.type.name === 'heading'
      ? `${String(node.attrs.level)}:${String(node.attrs['data-outline-id'] ?? '')}`
      : null;
  return heading(before) === heading(after);
}

/** Gives headings without an outline id (or with a repeated one) a fresh id. */
function assignIds(state: EditorState): Transaction | null {
  const changes = outlineIdChanges(state.doc);
  if (!changes.length) return null;
  const tr = state.tr;
  for (const { pos, id } of changes) tr.setNodeAttribute(pos, 'data-outline-id', id);
  return tr;
}

export const HeadingOutline = Extension.create<HeadingOutlineOptions>({
  name: 'headingOutline',

  addOptions: () => ({ collapsedOf: () => [], onCollapsedChange: () => undefined }),

  addCommands() {
    const noteOf = (editor: Editor) =>
      ((editor.storage as unknown as Record<string, { noteId?: string } | undefined>).heading
        ?.noteId ?? '') as string;
    const setCollapsed = (tr: Transaction, ids: Set<string>, editor: Editor) => {
      tr.setMeta(SET_COLLAPSED, ids).setMeta('addToHistory', false);
      this.options.onCollapsedChange(noteOf(editor), [...ids]);
      return true;
    };
    return {
      toggleCollapse:
        (pos) =>
        ({ state, tr, dispatch, editor }) => {
          let at = pos;
          if (at === undefined) {
            const $from = state.selection.$from;
            if ($from.depth < 1 || $from.node(1).type.name !== 'heading') return false;
            at = $from.before(1);
          }
          const node = state.doc.nodeAt(at);
          const id = node?.type.name === 'heading' ? (node.attrs['data-outline-id'] as string) : '';
          if (!id) return false;
          const next = new Set(headingOutlineKey.getState(state));
          if (next.has(id)) next.delete(id);
          else next.add(id);
          return dispatch ? setCollapsed(tr, next, editor) : true;
        },
      collapseAllHeadings:
        () =>
        ({ state, tr, dispatch, editor }) => {
          const ids = collapseAllIds(topHeadings(state.doc));
          return dispatch ? setCollapsed(tr, new Set(ids), editor) : true;
        },
      expandAllHeadings:
        () =>
        ({ tr, dispatch, editor }) =>
          dispatch ? setCollapsed(tr, new Set(), editor) : true,
    };
  },

  addKeyboardShortcuts() {
    const level = (n: 1 | 2 | 3 | 4 | 5 | 6) => () => {
      const { $from } = this.editor.state.selection;
      for (let depth = $from.depth; depth > 0; depth -= 1) {
        const name = $from.node(depth).type.name;
        if (name === 'tableCell' || name === 'tableHeader') return false;
      }
      return this.editor.commands.toggleNode('heading', 'paragraph', { level: n });
    };
    return {
      'Mod-Alt-1': level(1),
      'Mod-Alt-2': level(2),
      'Mod-Alt-3': level(3),
      'Mod-Alt-4': level(4),
      'Mod-Alt-5': level(5),
      'Mod-Alt-6': level(6),
    };
  },

  addProseMirrorPlugins() {
    const editor = this.editor;
    const options = this.options;
    const noteOf = () =>
      (editor.storage as unknown as Record<string, { noteId?: string } | undefined>).heading
        ?.noteId ?? '';
    // Selection changes ask again for the same document: answered from the last one.
    let last: { doc: PMNode; collapsed: Set<string>; set: DecorationSet } | null = null;
    const toggle = (id: string) => {
      const heading = topHeadings(editor.state.doc).find((each) => each.id === id);
      if (heading) editor.commands.toggleCollapse(heading.pos);
    };
    return [
      new Plugin<Set<string>>({
        key: headingOutlineKey,
        state: {
          init: () => new Set(),
          apply: (tr, value, before) => {
            const set = tr.getMeta(SET_COLLAPSED) as Set<string> | undefined;
            if (set) return set;
            // A loaded note brings its own collapsed sections.
            if (tr.getMeta(CONTENT_UPDATE_META)) return new Set(options.collapsedOf(noteOf()));
            // Typing inside a block that stays what it was (no heading, or the same
            // heading) moves the decorations and changes none.
            if (last?.doc === before.doc && last.collapsed === value && tr.docChanged) {
              const edited = editedTopBlocks(tr);
              if (
                edited?.every((index) => sameSection(before.doc.child(index), tr.doc.child(index)))
              ) {
                last = { doc: tr.doc, collapsed: value, set: last.set.map(tr.mapping, tr.doc) };
              }
            }
            return value;
          },
        },
        appendTransaction: (transactions, _old, state) => {
          if (!transactions.some((tr) => tr.docChanged)) return null;
          if (
            transactions.every(
              (tr) => !tr.docChanged || tr.getMeta(OUTLINE_IDS_GIVEN_META) || keepsHeadingIds(tr),
            )
          ) {
            return null;
          }
          const tr = assignIds(state);
          if (!tr) return null;
          tr.setMeta('addToHistory', false);
          if (transactions.some((each) => each.getMeta(CONTENT_UPDATE_META))) {
            tr.setMeta(CONTENT_UPDATE_META, true);
          }
          return tr;
        },
        props: {
          decorations: (state) => {
            const collapsed = headingOutlineKey.getState(state) ?? new Set<string>();
            if (last?.doc === state.doc && last.collapsed === collapsed) return last.set;
            const hidden = hiddenDecorations(state.doc, collapsed);
            const set = hidden.add(state.doc, chevrons(state.doc, collapsed, toggle));
            last = { doc: state.doc, collapsed, set };
            return set;
          },
        },
      }),
    ];
  },
});

/**
 * Puts the cursor at the start of the heading named `anchor`, expanding the
 * collapsed sections that hold it, and scrolls it to the top. False when no
 * heading has that anchor.
 */
export function goToHeading(editor: Editor, anchor: string): boolean {
  const { state } = editor;
  const headings = headingAnchors(state.doc);
  const index = headings.findIndex((each) => each.anchor === anchor);
  const target = headings[index];
  if (!target) return false;
  const collapsed = new Set(headingOutlineKey.getState(state));
  let level = target.level;
  for (let i = index - 1; i >= 0 && level > 1; i -= 1) {
    const above = headings[i]!;
    if (above.level >= level) continue;
    level = above.level;
    if (above.id) collapsed.delete(above.id);
  }
  const tr = state.tr.setSelection(TextSelection.create(state.doc, target.pos + 1));
  if (collapsed.size !== headingOutlineKey.getState(state)?.size) {
    tr.setMeta(SET_COLLAPSED, collapsed);
    const noteId =
      (editor.storage as unknown as Record<string, { noteId?: string } | undefined>).heading
        ?.noteId ?? '';
    editor.extensionManager.extensions
      .find((each) => each.name === 'headingOutline')
      ?.options.onCollapsedChange(noteId, [...collapsed]);
  }
  editor.view.dispatch(tr.setMeta('addToHistory', false));
  if (editor.isEditable) editor.view.focus();
  const dom = editor.view.nodeDOM(target.pos);
  if (dom instanceof HTMLElement) dom.scrollIntoView({ block: 'start' });
  return true;
}
