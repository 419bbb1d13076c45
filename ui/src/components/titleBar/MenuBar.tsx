import * as Menubar from '@radix-ui/react-menubar';
import { Check, ChevronRight, Menu as MenuIcon } from 'lucide-react';

import { focusRing } from './focusRing';
import type { Menu, MenuItem } from './menuTypes';

// The title bar's menus (Radix). Loaded after the window's first frame: the
// title bar shows the menus' labels until then.
const itemClass = `flex cursor-default select-none items-center gap-2 rounded px-2 py-1 text-sm ${focusRing} data-[highlighted]:bg-surface-hover data-[highlighted]:ring-1 data-[highlighted]:ring-[var(--color-border-accent)] data-[disabled]:text-fg-subtle data-[disabled]:opacity-60`;
const contentClass =
  'z-50 min-w-56 rounded border border-line bg-surface-raised p-1 text-fg shadow';
const triggerClass = `rounded px-2 py-1 text-sm ${focusRing} data-[highlighted]:bg-surface-hover data-[state=open]:bg-surface-hover hover:bg-surface-hover`;

function Shortcut({ keys }: { keys?: string[] }) {
  if (!keys?.length) return null;
  return <span className="ml-auto pl-6 text-xs text-fg-subtle">{keys.join('+')}</span>;
}

function Item({ item }: { item: MenuItem }) {
  if (item.submenu) {
    return (
      <Menubar.Sub>
        <Menubar.SubTrigger className={itemClass} disabled={item.disabled}>
          <span className="w-4" />
          {item.label}
          <ChevronRight size={14} className="ml-auto" />
        </Menubar.SubTrigger>
        <Menubar.Portal>
          <Menubar.SubContent className={contentClass}>
            <Items items={item.submenu} />
          </Menubar.SubContent>
        </Menubar.Portal>
      </Menubar.Sub>
    );
  }
  if (item.checked !== undefined) {
    return (
      <Menubar.CheckboxItem
        className={itemClass}
        checked={item.checked}
        disabled={item.disabled}
        onSelect={() => item.onClick?.()}
      >
        <span className="w-4">
          <Menubar.ItemIndicator>
            <Check size={14} />
          </Menubar.ItemIndicator>
        </span>
        {item.label}
        <Shortcut keys={item.keyboardShortCut} />
      </Menubar.CheckboxItem>
    );
  }
  return (
    <Menubar.Item className={itemClass} disabled={item.disabled} onSelect={() => item.onClick?.()}>
      <span className="w-4" />
      {item.label}
      <Shortcut keys={item.keyboardShortCut} />
    </Menubar.Item>
  );
}

function Items({ items }: { items: MenuItem[] }) {
  return items.map((item, index) => (
    <div key={`${item.label}-${index}`}>
      <Item item={item} />
      {item.separator ? <Menubar.Separator className="my-1 h-px bg-line" /> : null}
    </div>
  ));
}

export default function MenuBar({ menus, folded }: { menus: Menu[]; folded: boolean }) {
  if (folded) {
    return (
      <Menubar.Root className="flex items-center">
        <Menubar.Menu>
          <Menubar.Trigger className={triggerClass} aria-label="Menu">
            <MenuIcon size={14} />
          </Menubar.Trigger>
          <Menubar.Portal>
            <Menubar.Content align="start" sideOffset={4} className={contentClass}>
              <Items items={menus.map((menu) => ({ label: menu.label, submenu: menu.items }))} />
            </Menubar.Content>
          </Menubar.Portal>
        </Menubar.Menu>
      </Menubar.Root>
    );
  }
  return (
    <Menubar.Root className="flex items-center">
      {menus.map((menu) => (
        <Menubar.Menu key={menu.label}>
          <Menubar.Trigger className={triggerClass}>{menu.label}</Menubar.Trigger>
          <Menubar.Portal>
            <Menubar.Content align="start" sideOffset={4} className={contentClass}>
              <Items items={menu.items} />
            </Menubar.Content>
          </Menubar.Portal>
        </Menubar.Menu>
      ))}
    </Menubar.Root>
  );
}
