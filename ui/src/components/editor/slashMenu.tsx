// The slash menu: "/" opens the entries' list under the caret (not in table
// cells or code); the query filters it; Up, Down and Enter choose.
import { Extension } from '@tiptap/core';
import type { Editor, Range } from '@tiptap/core';
import { PluginKey } from '@tiptap/pm/state';
import { isInTable } from '@tiptap/pm/tables';
import Suggestion from '@tiptap/suggestion';
import { useEffect, useRef, useSyncExternalStore } from 'react';
import { createPortal } from 'react-dom';
import tippy from 'tippy.js';
import type { Instance } from 'tippy.js';

import { filterSlashItems, slashCatalogue } from '@/lib/editor';
import type { SlashItem, SlashTemplate } from '@/lib/editor';

import { slashActionOf } from './slashActions';
import type { SlashServices } from './slashActions';

export const SLASH_MENU_MAX_HEIGHT = 300;

export interface SlashContext {
  templates(): SlashTemplate[];
  /** Entries hidden for now (the AI entries while AI is hidden). */
  hidden(item: SlashItem): boolean;
  services(): SlashServices;
}

interface MenuState {
  open: boolean;
  items: SlashItem[];
  selected: number;
  query: string;
  pick: ((item: SlashItem) => void) | null;
}

const CLOSED: MenuState = { open: false, items: [], selected: 0, query: '', pick: null };

/** The menu's state outside React, which the suggestion plugin drives. */
export class SlashMenuController {
  readonly element = document.createElement('div');
  private state = CLOSED;
  private listeners = new Set<() => void>();
  private popup: Instance | null = null;

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  snapshot = () => this.state;

  private set(next: Partial<MenuState>) {
    this.state = { ...this.state, ...next };
    for (const listener of this.listeners) listener();
  }

  show(
    rect: (() => DOMRect | null) | null | undefined,
    next: Omit<MenuState, 'open' | 'selected'>,
  ) {
    const querySame = this.state.open && this.state.query === next.query;
    this.set({ ...next, open: true, selected: querySame ? this.state.selected : 0 });
    const reference = () => rect?.() ?? new DOMRect();
    if (!this.popup) {
      this.popup = tippy(document.body, {
        getReferenceClientRect: reference,
        appendTo: () => document.body,
        content: this.element,
        showOnCreate: true,
        interactive: true,
        trigger: 'manual',
        placement: 'bottom-start',
        maxWidth: 'none',
      });
    } else {
      this.popup.setProps({ getReferenceClientRect: reference });
    }
  }

  hide() {
    this.popup?.destroy();
    this.popup = null;
    this.set(CLOSED);
  }

  onKeyDown(event: KeyboardEvent): boolean {
    const { open, items, selected, pick } = this.state;
    if (!open) return false;
    if (event.key === 'Escape') {
      this.hide();
      return true;
    }
    if (!items.length) return false;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      const step = event.key === 'ArrowDown' ? 1 : -1;
      this.set({ selected: (selected + step + items.length) % items.length });
      return true;
    }
    if (event.key === 'Enter') {
      const item = items[selected];
      if (item && pick) pick(item);
      return true;
    }
    return false;
  }

  choose(index: number) {
    this.set({ selected: index });
  }
}

export function slashMenuExtension(controller: SlashMenuController, context: () => SlashContext) {
  return Extension.create({
    name: 'vellarisSlashMenu',
    addProseMirrorPlugins() {
      return [
        Suggestion<SlashItem, SlashItem>({
          editor: this.editor,
          char: '/',
          pluginKey: new PluginKey('vellaris-slash-menu'),
          allow: ({ state, range }) => {
            if (isInTable(state)) return false;
            const $from = state.doc.resolve(range.from);
            return !$from.parent.type.spec.code;
          },
          items: ({ query }) => {
            const ctx = context();
            const items = filterSlashItems(slashCatalogue(ctx.templates()), query);
            return items.filter((item) => !ctx.hidden(item));
          },
          command: ({ editor, range, props }) => runSlashItem(editor, range, props, context()),
          render: () => ({
            onStart: (props) =>
              controller.show(props.clientRect, {
                items: props.items,
                query: props.query,
                pick: (item) => props.command(item),
              }),
            onUpdate: (props) =>
              controller.show(props.clientRect, {
                items: props.items,
                query: props.query,
                pick: (item) => props.command(item),
              }),
            onKeyDown: ({ event }) => controller.onKeyDown(event),
            onExit: () => controller.hide(),
          }),
        }),
      ];
    },
  });
}

/** The "/" and the query go before the entry runs. */
function runSlashItem(editor: Editor, range: Range, item: SlashItem, context: SlashContext) {
  editor.chain().focus().deleteRange(range).run();
  const action = slashActionOf(item.id);
  if (!action) return;
  Promise.resolve(action(editor, item, context.services())).catch(() => undefined);
}

export function SlashMenu({ controller }: { controller: SlashMenuController }) {
  const state = useSyncExternalStore(controller.subscribe, controller.snapshot);
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    list.current
      ?.querySelector<HTMLElement>('[aria-selected="true"]')
      ?.scrollIntoView({ block: 'nearest' });
  }, [state.selected, state.items]);
  if (!state.open) return null;
  return createPortal(
    <div
      ref={list}
      role="listbox"
      aria-label="Slash commands"
      data-testid="slash-menu"
      style={{ maxHeight: SLASH_MENU_MAX_HEIGHT }}
      className="w-72 overflow-y-auto rounded-md border border-line bg-surface p-1 text-sm text-fg shadow-lg"
    >
      {state.items.length === 0 ? (
        <div className="px-2 py-1 text-fg-muted">No results</div>
      ) : (
        state.items.map((item, index) => (
          <div
            key={item.id}
            className={item.separator ? 'mb-1 border-b border-line pb-1' : undefined}
          >
            <button
              type="button"
              role="option"
              aria-selected={index === state.selected}
              className={`flex w-full items-center gap-2 rounded px-2 py-1 text-left ${
                index === state.selected ? 'bg-surface-hover' : ''
              }`}
              onMouseEnter={() => controller.choose(index)}
              onMouseDown={(event) => {
                event.preventDefault();
                state.pick?.(item);
              }}
            >
              <span className="w-6 shrink-0 text-center text-xs text-fg-muted">{item.icon}</span>
              <span className="flex-1 truncate">{item.title}</span>
              {item.kbd ? <kbd className="text-xs text-fg-muted">{item.kbd}</kbd> : null}
            </button>
          </div>
        ))
      )}
    </div>,
    controller.element,
  );
}
