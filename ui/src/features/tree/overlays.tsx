// The tree's menus and dialogs: context menus with submenus, the move picker,
// the bulk delete confirmation and the icon picker.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { ReactNode, RefObject } from 'react';

import { IconColorPicker } from '@/components';
import type { IconChoice } from '@/components';
import { keyText } from '@/lib/keys';

export interface MenuEntry {
  label: string;
  /** Key labels in the symbols' form (⌘⇧T), shown as the platform writes them. */
  keys?: readonly string[];
  checked?: boolean;
  onSelect?: () => void;
  children?: MenuEntry[];
}

/** Moves the element up and left by as much as it reaches past the window's edges. */
function useKeepInWindow(box: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const rect = element.getBoundingClientRect();
    const dx = Math.max(-rect.left, Math.min(0, window.innerWidth - rect.right));
    const dy = Math.max(-rect.top, Math.min(0, window.innerHeight - rect.bottom));
    if (dx !== 0 || dy !== 0) element.style.transform = `translate(${dx}px, ${dy}px)`;
  }, [box]);
}

function Submenu({ entries, onClose }: { entries: MenuEntry[]; onClose(): void }) {
  const box = useRef<HTMLDivElement>(null);
  useKeepInWindow(box);
  return (
    <div ref={box} className="absolute top-0 left-full z-50">
      <MenuList entries={entries} onClose={onClose} />
    </div>
  );
}

function MenuList({ entries, onClose }: { entries: MenuEntry[]; onClose(): void }) {
  const [open, setOpen] = useState<string | null>(null);
  return (
    <div
      role="menu"
      className="min-w-48 rounded-md border border-line bg-surface py-1 text-sm text-fg shadow-lg"
    >
      {entries.map((entry) => (
        <div
          key={entry.label}
          className="relative"
          onMouseEnter={() => setOpen(entry.children ? entry.label : null)}
        >
          <button
            type="button"
            role={entry.checked === undefined ? 'menuitem' : 'menuitemcheckbox'}
            aria-checked={entry.checked}
            aria-haspopup={entry.children ? 'menu' : undefined}
            className="flex w-full items-center gap-3 px-3 py-1 text-left hover:bg-surface-hover"
            onClick={() => {
              if (entry.children) {
                // Hovering opened it already; a click never closes it again.
                setOpen(entry.label);
                return;
              }
              onClose();
              entry.onSelect?.();
            }}
          >
            <span className="w-3">{entry.checked ? '✓' : ''}</span>
            <span className="flex-1">{entry.label}</span>
            {entry.keys ? (
              <kbd className="text-xs text-fg-subtle">{keyText(entry.keys)}</kbd>
            ) : null}
            {entry.children ? <span aria-hidden="true">›</span> : null}
          </button>
          {entry.children && open === entry.label ? (
            <Submenu entries={entry.children} onClose={onClose} />
          ) : null}
        </div>
      ))}
    </div>
  );
}

/** A menu at the pointer; a press outside it or Escape closes it. */
export function ContextMenu({
  x,
  y,
  entries,
  onClose,
}: {
  x: number;
  y: number;
  entries: MenuEntry[];
  onClose(): void;
}) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const outside = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) onClose();
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('mousedown', outside, true);
    window.addEventListener('keydown', escape, true);
    return () => {
      window.removeEventListener('mousedown', outside, true);
      window.removeEventListener('keydown', escape, true);
    };
  }, [onClose]);
  useKeepInWindow(box);
  return (
    <div ref={box} className="fixed z-50" style={{ left: x, top: y }}>
      <MenuList entries={entries} onClose={onClose} />
    </div>
  );
}

export function Dialog({
  title,
  role = 'dialog',
  onClose,
  children,
}: {
  title: string;
  role?: 'dialog' | 'alertdialog';
  onClose(): void;
  children: ReactNode;
}) {
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/40"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        role={role}
        aria-modal="true"
        aria-label={title}
        className="w-[420px] max-w-[90vw] rounded-lg bg-surface p-5 text-fg shadow-xl"
        onKeyDown={(event) => {
          if (event.key === 'Escape') onClose();
        }}
      >
        <h2 className="text-base font-semibold">{title}</h2>
        {children}
      </div>
    </div>
  );
}

/** Picks the folder to move into; "" is the workspace root. */
export function MovePicker({
  title,
  targets,
  rootLabel,
  onPick,
  onClose,
}: {
  title: string;
  targets: readonly string[];
  rootLabel: string;
  onPick(target: string): Promise<void>;
  onClose(): void;
}) {
  const [moving, setMoving] = useState(false);
  return (
    <Dialog title={moving ? 'Moving…' : title} onClose={moving ? () => undefined : onClose}>
      <ul className="mt-3 max-h-80 overflow-auto" aria-label="Folders">
        {targets.map((target) => (
          <li key={target || '/'}>
            <button
              type="button"
              disabled={moving}
              className="w-full rounded px-2 py-1 text-left text-sm hover:bg-surface-hover"
              onClick={() => {
                setMoving(true);
                onPick(target).finally(onClose);
              }}
            >
              {target || rootLabel}
            </button>
          </li>
        ))}
      </ul>
    </Dialog>
  );
}

/** The confirmation before deleting the selected rows. */
export function BulkDeleteDialog({
  count,
  onConfirm,
  onClose,
}: {
  count: number;
  onConfirm(): void;
  onClose(): void;
}) {
  const confirm = useRef<HTMLButtonElement>(null);
  useEffect(() => confirm.current?.focus(), []);
  return (
    <Dialog title={`Delete ${count} selected items?`} role="alertdialog" onClose={onClose}>
      <p className="mt-2 text-sm opacity-80">
        Selected folders and notes will be deleted. This action cannot be undone.
      </p>
      <div className="mt-5 flex justify-end gap-2">
        <button type="button" className="rounded px-3 py-1.5 text-sm" onClick={onClose}>
          Cancel
        </button>
        <button
          ref={confirm}
          type="button"
          className="rounded bg-red-600 px-3 py-1.5 text-sm text-white"
          onClick={() => {
            onClose();
            onConfirm();
          }}
        >
          Yes, Delete
        </button>
      </div>
    </Dialog>
  );
}

export function IconPickerDialog({
  icon,
  iconColor,
  onChange,
  onClose,
}: {
  icon?: string;
  iconColor?: string;
  onChange(choice: IconChoice): void;
  onClose(): void;
}) {
  return (
    <Dialog title="Change Icon" onClose={onClose}>
      <div className="mt-3">
        <IconColorPicker icon={icon ?? null} iconColor={iconColor ?? null} onChange={onChange} />
      </div>
    </Dialog>
  );
}
