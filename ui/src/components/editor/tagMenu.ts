// The "#" completion menu: the matching known tags under the cursor, picked
// with the arrows and Enter or with the mouse.
import type { SuggestionOptions, SuggestionProps } from '@tiptap/suggestion';
import tippy from 'tippy.js';
import type { Instance } from 'tippy.js';

export const TAG_MENU_TEST_ID = 'tag-suggestions';

export const tagMenuRender: SuggestionOptions<string>['render'] = () => {
  let popup: Instance | null = null;
  let list: HTMLDivElement | null = null;
  let props: SuggestionProps<string> | null = null;
  let selected = 0;

  const draw = () => {
    if (!list || !props) return;
    const current = props;
    list.replaceChildren(
      ...current.items.map((tag, index) => {
        const row = document.createElement('button');
        row.type = 'button';
        row.role = 'option';
        row.textContent = `#${tag}`;
        row.className = `block w-full px-3 py-1 text-left ${index === selected ? 'bg-hover' : ''}`;
        row.setAttribute('aria-selected', String(index === selected));
        row.addEventListener('mousedown', (event) => {
          event.preventDefault();
          current.command(tag);
        });
        return row;
      }),
    );
    if (popup) {
      if (current.items.length) popup.show();
      else popup.hide();
    }
  };

  const place = () => {
    const rect = props?.clientRect?.();
    return rect ?? new DOMRect();
  };

  return {
    onStart: (start) => {
      props = start;
      selected = 0;
      list = document.createElement('div');
      list.role = 'listbox';
      list.dataset.testid = TAG_MENU_TEST_ID;
      list.className = 'rounded border border-border bg-bg py-1 text-sm text-fg shadow-lg';
      popup = tippy(document.body, {
        getReferenceClientRect: place,
        appendTo: () => document.body,
        content: list,
        showOnCreate: false,
        interactive: true,
        trigger: 'manual',
        placement: 'bottom-start',
      });
      draw();
    },
    onUpdate: (update) => {
      props = update;
      selected = Math.min(selected, Math.max(0, update.items.length - 1));
      draw();
    },
    onKeyDown: ({ event }) => {
      const items = props?.items ?? [];
      if (event.key === 'Escape') {
        popup?.hide();
        return true;
      }
      if (!items.length) return false;
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        const step = event.key === 'ArrowDown' ? 1 : -1;
        selected = (selected + step + items.length) % items.length;
        draw();
        return true;
      }
      if (event.key === 'Enter' || event.key === 'Tab') {
        const tag = items[selected];
        if (tag !== undefined) props?.command(tag);
        return true;
      }
      return false;
    },
    onExit: () => {
      popup?.destroy();
      popup = null;
      list = null;
      props = null;
    },
  };
};
