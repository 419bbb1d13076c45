// The menu "[[" opens: notes to link, the daily or weekly note a date names,
// notes to create, a note's headings and the alias being typed.
import { Extension } from '@tiptap/core';
import type { Editor, Range } from '@tiptap/core';
import type { ResolvedPos } from '@tiptap/pm/model';
import { PluginKey, TextSelection } from '@tiptap/pm/state';
import type { Transaction } from '@tiptap/pm/state';
import Suggestion from '@tiptap/suggestion';
import type { SuggestionKeyDownProps, SuggestionProps } from '@tiptap/suggestion';
import tippy from 'tippy.js';
import type { Instance } from 'tippy.js';

import { invoke } from '@/host';
import type { WeekName } from '@/lib/dates';
import { defaultAttachments } from '@/lib/editor';
import { typedLinkValid } from '@/lib/editor/wikiLinks';
import { MEDIA_EXTENSIONS, createNoteByName } from '@/lib/files';
import { extensionOf, lastSegment, noteLinkForm, parentOf } from '@/lib/files/paths';
import {
  BoundedCache,
  DATE_CACHE_SIZE,
  completionMode,
  datedEntries,
  headingAnchors,
  headingLinkText,
  newNoteTitleError,
  noteCandidates,
} from '@/lib/links';
import { notice } from '@/lib/notices';

import type { WikiLinkContext } from './wikiLinkContext';

export const HEADING_TEXTS = {
  loading: 'Loading headings…',
  failed: 'Could not load headings',
  noMatch: 'No matching headings',
  none: 'No headings in this note',
  chooseNote: 'Choose an existing note before #',
} as const;

export const EXISTS_CHECK_MS = 300;
const HEADING_LIMIT = 50;

type Entry =
  | { kind: 'note'; id: string; label: string; markdown: boolean }
  | { kind: 'create'; id: string; label: string }
  | { kind: 'heading'; note: string; anchor: string; level: number; alias: string | null }
  | { kind: 'alias'; title: string | null; target: string; alias: string }
  | { kind: 'message'; text: string };

interface MenuData {
  entries: Entry[];
  footer: boolean;
}

/** The "[[" before the cursor in its text block, and the query after it. */
function findWikiMatch(config: { $position: ResolvedPos }) {
  const $position = config.$position;
  const parent = $position.parent;
  if (!parent.isTextblock || parent.type.spec.code) return null;
  const before = parent.textBetween(0, $position.parentOffset, undefined, '\ufffc');
  const at = before.lastIndexOf('[[');
  if (at < 0) return null;
  const query = before.slice(at + 2);
  if (query.includes(']]') || query.includes('\ufffc')) return null;
  const after = parent.textBetween(
    $position.parentOffset,
    parent.content.size,
    undefined,
    '\ufffc',
  );
  const closing = after.startsWith(']]') ? 2 : 0;
  const from = $position.start() + at;
  return { range: { from, to: $position.pos + closing }, query, text: `[[${query}` };
}

const ATTACHMENTS = '.attachments/';
const VIDEO_EXTENSIONS = ['mp4', 'mov', 'webm'];

/** The media node an attachment goes in as, or null for a file to link. */
function mediaOf(id: string): 'image' | 'video' | null {
  if (!id.startsWith(ATTACHMENTS)) return null;
  const extension = extensionOf(id);
  if (VIDEO_EXTENSIONS.includes(extension)) return 'video';
  return MEDIA_EXTENSIONS.includes(extension) ? 'image' : null;
}

/** Puts the caret in the empty paragraph a figure or video was inserted with. */
const caretAfterMedia = ({ tr }: { tr: Transaction }): boolean => {
  const maps = tr.steps.map((step) => step.getMap());
  let end = -1;
  maps[maps.length - 1]?.forEach((_from, _to, _newFrom, newTo) => {
    end = newTo;
  });
  if (end < 0) return true;
  const before = tr.doc.resolve(end).nodeBefore;
  if (before?.type.name === 'paragraph' && before.content.size === 0) {
    tr.setSelection(TextSelection.create(tr.doc, end - 1));
  }
  return true;
};

const noteOf = (editor: Editor): string =>
  (editor.storage as unknown as Record<string, { noteId?: string } | undefined>).heading?.noteId ??
  '';

export interface WikiLinkMenuOptions {
  context: WikiLinkContext | null;
}

export const wikiLinkMenuKey = new PluginKey('vellaris-wiki-link-menu');

export const WikiLinkMenu = Extension.create<WikiLinkMenuOptions>({
  name: 'wikiLinkMenu',
  // Its keys come before the editor's own while the menu is open.
  priority: 1000,
  addOptions: () => ({ context: null }),

  addProseMirrorPlugins() {
    const context = this.options.context;
    const editor = this.editor;
    if (!context || !editor.schema.nodes['doc-link']) return [];
    const dates = new BoundedCache<Date | null>(DATE_CACHE_SIZE);
    const weekCache = new BoundedCache<WeekName | null>(DATE_CACHE_SIZE);
    /** Where Escape closed the menu: it stays closed for that "[[". */
    let dismissedAt: number | null = null;
    const existence = new BoundedCache<boolean>(50);
    let existTimer: ReturnType<typeof setTimeout> | undefined;
    let refresh: (() => void) | null = null;

    const fileExists = (folder: string, name: string): boolean | undefined => {
      const { path } = context.workspace;
      const key = `${noteOf(editor)}|${name}|${folder}|${path}`;
      if (existence.has(key)) return existence.get(key);
      clearTimeout(existTimer);
      existTimer = setTimeout(() => {
        const absolute = folder ? `${path.replace(/\/+$/, '')}/${folder}` : path;
        invoke('check_file_exists', { path: absolute, name })
          .catch(() => false)
          .then((exists) => {
            existence.set(key, exists);
            refresh?.();
          });
      }, EXISTS_CHECK_MS);
      return undefined;
    };

    const headingsOf = async (target: string): Promise<{ level: number; anchor: string }[]> => {
      if (target === noteOf(editor)) return headingAnchors(editor.state.doc);
      const { id, path } = context.workspace;
      return invoke('get_indexed_note_headings', {
        workspaceId: id,
        workspacePath: path,
        notePath: target,
      });
    };

    const noteEntries = (query: string): Entry[] => {
      const current = noteOf(editor);
      const { today, weekStartsOn, dateFormat } = context.displayContext;
      const exists = (id: string) => context.files.byId.has(id);
      const entries: Entry[] = noteCandidates(query, context.files.byId.values(), {
        exclude: current,
        recent: context.recent,
        today,
        weekStartsOn,
        dateFormat,
        inbox: context.inbox,
      }).map((each) => ({ kind: 'note', id: each.id, label: each.label, markdown: each.markdown }));
      const dated = datedEntries(query, today, weekStartsOn, exists, dateFormat, {
        dates,
        weeks: weekCache,
      }).map<Entry>((each) => ({ kind: 'note', id: each.id, label: each.label, markdown: true }));
      const list = [...dated, ...entries].slice(0, 8);
      const name = query.trim();
      if (name && !/[/\\]/.test(name) && newNoteTitleError(name) === null) {
        const folder = parentOf(current);
        const dailyOrWeekly = /^Daily\//.test(current);
        if (folder && !dailyOrWeekly && fileExists(folder, `${name}.md`) === false) {
          list.push({
            kind: 'create',
            id: `${folder}/${name}.md`,
            label: `Create ${name} note in this folder`,
          });
        }
        if (fileExists('', `${name}.md`) === false) {
          list.push({ kind: 'create', id: `${name}.md`, label: `Create ${name} note at root` });
        }
      }
      return list;
    };

    const menuData = async (query: string): Promise<MenuData> => {
      const mode = completionMode(query);
      if (mode.kind === 'note') return { entries: noteEntries(mode.query), footer: true };
      if (mode.kind === 'alias') {
        const title = `${mode.note}|${mode.alias.trim()}`;
        const valid =
          mode.alias.trim() !== '' && !/[\]\n]/.test(query) && typedLinkValid(title) ? title : null;
        return {
          entries: [{ kind: 'alias', title: valid, target: mode.note, alias: mode.alias.trim() }],
          footer: false,
        };
      }
      const target = context.resolve(mode.note);
      if (target.kind !== 'note') {
        return { entries: [{ kind: 'message', text: HEADING_TEXTS.chooseNote }], footer: false };
      }
      let headings: { level: number; anchor: string }[];
      try {
        headings = await headingsOf(target.id);
      } catch {
        return { entries: [{ kind: 'message', text: HEADING_TEXTS.failed }], footer: false };
      }
      if (headings.length === 0) {
        return { entries: [{ kind: 'message', text: HEADING_TEXTS.none }], footer: false };
      }
      const wanted = mode.heading.trim().toLowerCase();
      const matching = headings
        .filter((each) => each.anchor.toLowerCase().includes(wanted))
        .slice(0, HEADING_LIMIT)
        .map<Entry>((each) => ({
          kind: 'heading',
          note: target.id,
          anchor: each.anchor,
          level: each.level,
          alias: mode.alias,
        }));
      return {
        entries: matching.length ? matching : [{ kind: 'message', text: HEADING_TEXTS.noMatch }],
        footer: false,
      };
    };

    const pick = (range: Range, entry: Entry) => {
      const chain = () => editor.chain().focus();
      switch (entry.kind) {
        case 'note': {
          const media = mediaOf(entry.id);
          if (media) {
            const name = lastSegment(entry.id);
            const src = defaultAttachments.srcFor(entry.id.slice(ATTACHMENTS.length));
            const insert = chain().deleteRange(range);
            if (media === 'image') insert.setFigure({ src, alt: name, title: name, caption: name });
            else insert.setVideo({ src, title: name });
            insert.command(caretAfterMedia).run();
            return;
          }
          if (!entry.markdown) {
            chain()
              .insertContentAt(range, [
                { type: 'file-link', attrs: { title: lastSegment(entry.id) } },
                { type: 'text', text: ' ' },
              ])
              .run();
            return;
          }
          const title = noteLinkForm(entry.id);
          if (!context.files.byId.has(entry.id)) {
            // A daily or weekly note the query named: made before it is linked.
            void createNoteByName(entry.id).then((outcome) => {
              if (!outcome.ok) notice.error(outcome.error);
            });
          }
          chain().insertWikiLink(title, range).run();
          return;
        }
        case 'create': {
          const title = noteLinkForm(entry.id);
          void createNoteByName(entry.id).then((outcome) => {
            if (!outcome.ok) notice.error(outcome.error);
          });
          chain().insertWikiLink(title, range).run();
          return;
        }
        case 'heading':
          chain()
            .insertWikiLink(headingLinkText(entry.note, entry.anchor, entry.alias), range)
            .run();
          return;
        case 'alias':
          if (entry.title) chain().insertWikiLink(entry.title, range).run();
          return;
        default:
      }
    };

    return [
      Suggestion<MenuData, { entry: Entry }>({
        pluginKey: wikiLinkMenuKey,
        editor,
        char: '[[',
        allowSpaces: true,
        allowedPrefixes: null,
        findSuggestionMatch: findWikiMatch as never,
        items: async ({ query }) => [await menuData(query)],
        allow: ({ range }) => {
          if (dismissedAt !== null && dismissedAt !== range.from) dismissedAt = null;
          return dismissedAt === null;
        },
        command: ({ range, props }) => pick(range, props.entry),
        render: () => {
          let popup: Instance | null = null;
          let menu: MenuView | null = null;
          return {
            onStart: (props) => {
              menu = new MenuView(props);
              refresh = () => {
                const shown = menu;
                if (!shown) return;
                void menuData(shown.props.query).then((data) => {
                  if (menu === shown) shown.update({ ...shown.props, items: [data] });
                });
              };
              popup = tippy(document.body, {
                getReferenceClientRect: () => props.clientRect?.() ?? new DOMRect(),
                appendTo: () => document.body,
                content: menu.element,
                showOnCreate: true,
                interactive: true,
                trigger: 'manual',
                placement: 'bottom-start',
              });
            },
            onBeforeUpdate: (props) => {
              const mode = completionMode(props.query);
              if (mode.kind === 'heading') menu?.showLoading(props);
            },
            onUpdate: (props) => {
              menu?.update(props);
              popup?.setProps({
                getReferenceClientRect: () => props.clientRect?.() ?? new DOMRect(),
              });
            },
            onKeyDown: (props) => {
              if (props.event.key === 'Escape') {
                dismissedAt = props.range.from;
                props.view.dispatch(props.view.state.tr);
                return true;
              }
              return menu?.keyDown(props) ?? false;
            },
            onExit: () => {
              refresh = null;
              popup?.destroy();
              popup = null;
              menu = null;
            },
          };
        },
      }),
    ];
  },
});

/** The menu's list and footer, drawn by hand: it lives outside React's tree. */
class MenuView {
  readonly element: HTMLElement;
  private selected = 0;

  constructor(public props: SuggestionProps<MenuData, { entry: Entry }>) {
    this.element = document.createElement('div');
    this.element.className =
      'wiki-link-menu min-w-64 max-w-md rounded border border-border bg-bg text-fg shadow-lg text-sm';
    this.element.setAttribute('role', 'listbox');
    this.element.dataset.testid = 'wiki-link-menu';
    this.draw();
  }

  private get data(): MenuData {
    return this.props.items[0] ?? { entries: [], footer: false };
  }

  private pickable(): Entry[] {
    return this.data.entries.filter((each) => each.kind !== 'message');
  }

  /** Until another note's headings arrive. */
  showLoading(props: SuggestionProps<MenuData, { entry: Entry }>): void {
    this.props = {
      ...props,
      items: [{ entries: [{ kind: 'message', text: HEADING_TEXTS.loading }], footer: false }],
    };
    this.draw();
  }

  update(props: SuggestionProps<MenuData, { entry: Entry }>): void {
    this.props = props;
    this.selected = 0;
    this.draw();
  }

  keyDown({ event }: SuggestionKeyDownProps): boolean {
    const entries = this.pickable();
    const query = this.props.query;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      if (entries.length === 0) return true;
      const step = event.key === 'ArrowDown' ? 1 : -1;
      this.selected = (this.selected + step + entries.length) % entries.length;
      this.draw();
      return true;
    }
    if (event.key === 'Enter') {
      const entry = entries[this.selected];
      if (entry) this.props.command({ entry });
      return true;
    }
    const entry = entries[this.selected];
    const mode = completionMode(query);
    if ((event.key === 'Tab' || event.key === '|') && mode.kind === 'note') {
      if (entry?.kind !== 'note' || !entry.markdown) return event.key === 'Tab';
      const text = `[[${noteLinkForm(entry.id)}${event.key === 'Tab' ? '#' : '|'}`;
      this.props.editor.chain().focus().insertContentAt(this.props.range, text).run();
      return true;
    }
    if (event.key === '|' && entry?.kind === 'heading') {
      const text = `[[${headingLinkText(entry.note, entry.anchor)}|`;
      this.props.editor.chain().focus().insertContentAt(this.props.range, text).run();
      return true;
    }
    return false;
  }

  private draw(): void {
    const root = this.element;
    root.replaceChildren();
    const list = document.createElement('div');
    list.className = 'max-h-80 overflow-auto py-1';
    let index = 0;
    for (const entry of this.data.entries) {
      if (entry.kind === 'message') {
        const text = document.createElement('div');
        text.className = 'px-3 py-1 opacity-70';
        text.textContent = entry.text;
        list.append(text);
        continue;
      }
      const mine = index;
      index += 1;
      const row = document.createElement('div');
      row.setAttribute('role', 'option');
      row.setAttribute('aria-selected', String(mine === this.selected));
      row.className = `cursor-pointer px-3 py-1 ${mine === this.selected ? 'bg-hover' : ''}`;
      if (entry.kind === 'alias') {
        const head = document.createElement('div');
        head.textContent = `Linking to ${entry.target}`;
        const hint = document.createElement('div');
        hint.className = 'opacity-70';
        hint.textContent = entry.alias
          ? `${entry.alias} · Enter to insert`
          : 'Type an alias, then press Enter to insert';
        row.append(head, hint);
      } else {
        row.textContent =
          entry.kind === 'heading' ? `H${entry.level} ${entry.anchor}` : entry.label;
      }
      row.addEventListener('mousedown', (event) => {
        event.preventDefault();
        this.props.command({ entry });
      });
      list.append(row);
    }
    root.append(list);
    if (this.data.footer) {
      const footer = document.createElement('div');
      footer.className = 'flex gap-3 border-t border-border px-3 py-1 text-xs opacity-70';
      const tab = document.createElement('span');
      tab.textContent = 'Browse headings (Tab)';
      const bar = document.createElement('span');
      bar.textContent = 'Add an alias (|)';
      footer.append(tab, bar);
      root.append(footer);
    }
  }
}
