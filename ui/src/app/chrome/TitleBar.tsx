import * as Menubar from '@radix-ui/react-menubar';
import { Check, ChevronRight, Minus, Square, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import type { ReactNode } from 'react';

import { currentWindow } from '@/host';

import type { Menu, MenuItem } from './applicationMenu';
import logoUrl from '../../assets/logo.svg';

const MENUS_MIN_WIDTH = 540;

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const update = () => setWidth(window.innerWidth);
    window.addEventListener('resize', update);
    return () => window.removeEventListener('resize', update);
  }, []);
  return width;
}

const itemClass =
  'flex cursor-default select-none items-center gap-2 rounded px-2 py-1 text-sm outline-none data-[highlighted]:bg-surface-hover';

function Shortcut({ keys }: { keys?: string[] }) {
  if (!keys?.length) return null;
  return <span className="ml-auto pl-6 text-xs text-fg-subtle">{keys.join('+')}</span>;
}

function Items({ items }: { items: MenuItem[] }) {
  return items.map((item, index) => (
    <div key={`${item.label}-${index}`}>
      {item.submenu ? (
        <Menubar.Sub>
          <Menubar.SubTrigger className={itemClass}>
            {item.label}
            <ChevronRight size={14} className="ml-auto" />
          </Menubar.SubTrigger>
          <Menubar.Portal>
            <Menubar.SubContent className="z-50 min-w-40 rounded border border-line bg-surface-raised p-1 text-fg shadow">
              <Items items={item.submenu} />
            </Menubar.SubContent>
          </Menubar.Portal>
        </Menubar.Sub>
      ) : (
        <Menubar.Item className={itemClass} onSelect={() => item.onClick?.()}>
          <span className="w-4">{item.checked ? <Check size={14} /> : null}</span>
          {item.label}
          <Shortcut keys={item.keyboardShortCut} />
        </Menubar.Item>
      )}
      {item.separator ? <Menubar.Separator className="my-1 h-px bg-line" /> : null}
    </div>
  ));
}

function WindowButton({
  label,
  onClick,
  danger,
  children,
}: {
  label: string;
  onClick: () => void;
  danger?: boolean;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={onClick}
      className={`flex h-9 w-12 items-center justify-center text-fg-muted hover:bg-surface-hover ${
        danger ? 'hover:!bg-red-600 hover:text-white' : ''
      }`}
    >
      {children}
    </button>
  );
}

/**
 * The window's own title bar (the host draws no decorations): logo and menus,
 * a drag area, the caller's content, and the three window buttons.
 */
export function TitleBar({ menus, children }: { menus: Menu[] | null; children?: ReactNode }) {
  const width = useWindowWidth();
  const ignore = () => undefined;
  return (
    <header
      data-window-drag
      data-testid="title-bar"
      className="fixed inset-x-0 top-0 z-40 flex h-9 items-center bg-surface text-fg"
    >
      <img src={logoUrl} alt="" width={18} height={18} className="mx-2 h-[18px] w-[18px]" />
      {menus && width >= MENUS_MIN_WIDTH ? (
        <Menubar.Root className="flex items-center">
          {menus.map((menu) => (
            <Menubar.Menu key={menu.label}>
              <Menubar.Trigger className="rounded px-2 py-1 text-sm outline-none data-[state=open]:bg-surface-hover hover:bg-surface-hover">
                {menu.label}
              </Menubar.Trigger>
              <Menubar.Portal>
                <Menubar.Content
                  align="start"
                  sideOffset={4}
                  className="z-50 min-w-56 rounded border border-line bg-surface-raised p-1 text-fg shadow"
                >
                  <Items items={menu.items} />
                </Menubar.Content>
              </Menubar.Portal>
            </Menubar.Menu>
          ))}
        </Menubar.Root>
      ) : null}
      <div data-window-drag className="h-full flex-1" />
      {children}
      <WindowButton label="Minimize window" onClick={() => currentWindow.minimize().catch(ignore)}>
        <Minus size={14} />
      </WindowButton>
      <WindowButton
        label="Maximize or restore window"
        onClick={() => currentWindow.toggleMaximize().catch(ignore)}
      >
        <Square size={12} />
      </WindowButton>
      <WindowButton label="Close window" danger onClick={() => currentWindow.close().catch(ignore)}>
        <X size={14} />
      </WindowButton>
    </header>
  );
}
