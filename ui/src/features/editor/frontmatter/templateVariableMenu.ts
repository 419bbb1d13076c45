// The list of template variables offered after "{{" while a template is edited.
import { Extension } from '@tiptap/core';
import { PluginKey } from '@tiptap/pm/state';
import Suggestion from '@tiptap/suggestion';
import type { SuggestionKeyDownProps, SuggestionProps } from '@tiptap/suggestion';

import { TEMPLATE_VARIABLE_COMPLETIONS } from '@/lib/frontmatter';
import type { TemplateVariableCompletion } from '@/lib/frontmatter';

type Props = SuggestionProps<TemplateVariableCompletion, TemplateVariableCompletion>;

/** A small list under the caret; Up, Down and Enter go to it while it is open. */
function listMenu() {
  let root: HTMLDivElement | null = null;
  let props: Props | null = null;
  let active = 0;

  const draw = () => {
    if (!root || !props) return;
    root.replaceChildren(
      ...props.items.map((item, index) => {
        const option = document.createElement('div');
        option.setAttribute('role', 'option');
        option.setAttribute('aria-selected', String(index === active));
        option.className = `flex cursor-pointer gap-3 px-3 py-1 text-sm ${index === active ? 'bg-surface-hover' : ''}`;
        const label = document.createElement('span');
        label.className = 'font-mono';
        label.textContent = item.label;
        const description = document.createElement('span');
        description.className = 'text-fg-subtle';
        description.textContent = item.description;
        option.append(label, description);
        option.addEventListener('mousedown', (event) => {
          event.preventDefault();
          props?.command(item);
        });
        return option;
      }),
    );
    const rect = props.clientRect?.();
    if (rect) {
      root.style.left = `${rect.left}px`;
      root.style.top = `${rect.bottom + 4}px`;
    }
    root.hidden = props.items.length === 0;
  };

  return {
    onStart: (next: Props) => {
      props = next;
      active = 0;
      root = document.createElement('div');
      root.setAttribute('role', 'listbox');
      root.setAttribute('aria-label', 'Template variables');
      root.className =
        'fixed z-50 min-w-64 rounded border border-border bg-surface-raised py-1 text-fg shadow-lg';
      document.body.append(root);
      draw();
    },
    onUpdate: (next: Props) => {
      props = next;
      active = Math.min(active, Math.max(0, next.items.length - 1));
      draw();
    },
    onKeyDown: ({ event }: SuggestionKeyDownProps) => {
      if (!props || props.items.length === 0) return false;
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        const step = event.key === 'ArrowDown' ? 1 : -1;
        active = (active + step + props.items.length) % props.items.length;
        draw();
        return true;
      }
      if (event.key === 'Enter') {
        props.command(props.items[active]!);
        return true;
      }
      return false;
    },
    onExit: () => {
      root?.remove();
      root = null;
      props = null;
    },
  };
}

export const TemplateVariableMenu = Extension.create<{ isTemplate: () => boolean }>({
  name: 'templateVariableMenu',
  addOptions() {
    return { isTemplate: () => false };
  },
  addProseMirrorPlugins() {
    return [
      Suggestion<TemplateVariableCompletion, TemplateVariableCompletion>({
        pluginKey: new PluginKey('templateVariableMenu'),
        editor: this.editor,
        char: '{{',
        allowedPrefixes: null,
        allow: () => this.options.isTemplate(),
        items: ({ query }) => {
          const wanted = query.toLowerCase();
          return TEMPLATE_VARIABLE_COMPLETIONS.filter((item) =>
            item.label.slice(2).toLowerCase().startsWith(wanted),
          );
        },
        command: ({ editor, range, props: item }) => {
          editor.chain().focus().insertContentAt(range, item.value).run();
        },
        render: listMenu,
      }),
    ];
  },
});
