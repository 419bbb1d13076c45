import { Minus, Square, X } from 'lucide-react';
import { Suspense, lazy, useEffect, useState } from 'react';
import type { ReactNode } from 'react';

import { currentWindow } from '@/host';

import logoUrl from '../../assets/logo.svg';
import { focusRing } from './focusRing';
import type { Menu } from './menuTypes';

export type { Menu, MenuItem } from './menuTypes';

/** Below this width the menus fold into one "Menu" button (still reachable). */
export const MENUS_MIN_WIDTH = 540;

const MenuBar = lazy(() => import('./MenuBar'));

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const update = () => setWidth(window.innerWidth);
    window.addEventListener('resize', update);
    return () => window.removeEventListener('resize', update);
  }, []);
  return width;
}

/** The menus' labels, shown (inert) while the menus' code loads. */
function MenuLabels({ menus, folded }: { menus: Menu[]; folded: boolean }) {
  if (folded) return <span className="w-8" />;
  return (
    <div className="flex items-center" aria-hidden="true">
      {menus.map((menu) => (
        <span key={menu.label} className="px-2 py-1 text-sm">
          {menu.label}
        </span>
      ))}
    </div>
  );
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
      className={`flex h-9 w-12 items-center justify-center text-fg-muted hover:bg-surface-hover ${focusRing} ${
        danger ? 'hover:!bg-red-600 hover:text-white' : ''
      }`}
    >
      {children}
    </button>
  );
}

/**
 * The window's own title bar (the host draws no decorations): logo and menus,
 * a drag area, the caller's content, and the three window buttons. Only the
 * empty area moves the window, so a press on a control always reaches it.
 */
export function TitleBar({
  menus,
  menusWanted = true,
  children,
}: {
  menus: Menu[] | null;
  /** False until the window's first frame is on screen: the menus' code loads after it. */
  menusWanted?: boolean;
  children?: ReactNode;
}) {
  const width = useWindowWidth();
  const folded = width < MENUS_MIN_WIDTH;
  const ignore = () => undefined;
  return (
    <header
      data-testid="title-bar"
      className="fixed inset-x-0 top-0 z-40 flex h-9 items-center bg-surface text-fg"
    >
      <img
        src={logoUrl}
        alt=""
        width={18}
        height={18}
        data-window-drag
        className="mx-2 h-[18px] w-[18px]"
      />
      {menus ? (
        <Suspense fallback={<MenuLabels menus={menus} folded={folded} />}>
          {menusWanted ? (
            <MenuBar menus={menus} folded={folded} />
          ) : (
            <MenuLabels menus={menus} folded={folded} />
          )}
        </Suspense>
      ) : null}
      <div data-window-drag data-testid="title-bar-drag" className="h-full flex-1" />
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
