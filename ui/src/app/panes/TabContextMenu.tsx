import { useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';

import { invoke } from '@/host';
import { keyText } from '@/lib/keys';
import { useSplitPaneActions, useSplitPaneWorkspace } from '@/lib/panes';
import type { SplitPaneActions, Tab } from '@/lib/panes';

import { isNoteTab } from './tabLabels';

interface Entry {
  label: string;
  keys?: string[];
  run(): Promise<unknown>;
}

/** The menu's entries in groups (separators between them). */
export function tabMenuGroups(
  tab: Tab,
  paneTabs: readonly Tab[],
  actions: SplitPaneActions,
  openNoteWindow: (noteId: string) => Promise<unknown>,
): Entry[][] {
  const type = tab.contentType ?? 'file';
  const move = (direction: 'horizontal' | 'vertical') => () =>
    actions.splitPane({
      paneId: tab.paneId,
      direction,
      tabOperation: { type: 'move', tabId: tab.id },
    });
  const duplicate = (direction: 'horizontal' | 'vertical') => () =>
    actions.splitPane({
      paneId: tab.paneId,
      direction,
      tabOperation: { type: 'duplicate', sourceTab: tab },
    });
  const closing: Entry[] = [
    { label: 'Close Tab', keys: ['⌘', 'W'], run: () => actions.closeTab(tab.id) },
    ...(paneTabs.length > 1
      ? [
          {
            label: 'Close All Other Tabs',
            run: () =>
              actions.closeTabs(
                paneTabs.filter((other) => other.id !== tab.id).map((other) => other.id),
              ),
          },
        ]
      : []),
    { label: 'Close Pane', run: () => actions.closePane(tab.paneId) },
  ];
  const emptyPage =
    type === 'file' && !tab.fileId && (tab.category === 'notes' || tab.category === 'templates');
  if (emptyPage) return [closing];
  const groups: Entry[][] = [
    [
      { label: 'Move Tab to Right Split', run: move('horizontal') },
      { label: 'Move Tab to Below Split', run: move('vertical') },
    ],
  ];
  const splittable = tab.fileId || type === 'view' || type === 'inbox';
  if (type !== 'chat' && type !== 'graph' && splittable) {
    groups.push([
      { label: 'Split Tab Right', keys: ['⌘', '\\'], run: duplicate('horizontal') },
      { label: 'Split Tab Below', keys: ['⌘', '⇧', '\\'], run: duplicate('vertical') },
    ]);
  }
  if (isNoteTab(tab)) {
    groups.push([{ label: 'Open Note in New Window', run: () => openNoteWindow(tab.fileId!) }]);
  }
  if (tab.isDirty && tab.openedViaNavigation !== false) {
    groups.push([
      {
        label: 'Protect from Replacement',
        run: () => actions.updateTabState(tab.id, { isDirty: false }),
      },
    ]);
  }
  groups.push(closing);
  return groups;
}

interface TabContextMenuProps {
  tab: Tab;
  paneTabs: Tab[];
  at: { x: number; y: number };
  onClose(): void;
}

export function TabContextMenu({ tab, paneTabs, at, onClose }: TabContextMenuProps) {
  const actions = useSplitPaneActions();
  const workspaceId = useSplitPaneWorkspace();
  const menu = useRef<HTMLDivElement>(null);
  const groups = tabMenuGroups(tab, paneTabs, actions, (fileId) =>
    workspaceId
      ? invoke('open_note_in_new_window', { workspaceUuid: workspaceId, fileId })
      : Promise.resolve(),
  );

  useEffect(() => {
    menu.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    const away = (event: PointerEvent) => {
      if (!menu.current?.contains(event.target as Node)) onClose();
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('pointerdown', away, true);
    document.addEventListener('keydown', escape);
    window.addEventListener('blur', onClose);
    return () => {
      document.removeEventListener('pointerdown', away, true);
      document.removeEventListener('keydown', escape);
      window.removeEventListener('blur', onClose);
    };
  }, [onClose]);

  return createPortal(
    <div
      ref={menu}
      role="menu"
      data-testid="tab-menu"
      className="fixed z-50 min-w-[220px] rounded border border-line bg-surface-raised py-1 text-sm text-fg shadow-lg"
      style={{ left: at.x, top: at.y }}
      // The menu sits in the tab's tree: its presses are not the tab's.
      onClick={(event) => event.stopPropagation()}
      onPointerDown={(event) => event.stopPropagation()}
      onAuxClick={(event) => event.stopPropagation()}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
      }}
      onKeyDown={(event) => {
        const items = [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
        const at = items.indexOf(document.activeElement as HTMLElement);
        const step = event.key === 'ArrowDown' ? 1 : event.key === 'ArrowUp' ? -1 : 0;
        if (step === 0 || items.length === 0) return;
        event.preventDefault();
        items[(at + step + items.length) % items.length]?.focus();
      }}
    >
      {groups.map((group, index) => (
        <div
          key={group[0]?.label ?? index}
          className={index > 0 ? 'mt-1 border-t border-line pt-1' : ''}
        >
          {group.map((entry) => (
            <button
              key={entry.label}
              type="button"
              role="menuitem"
              className="flex w-full items-center justify-between gap-6 px-3 py-1 text-left hover:bg-surface-hover focus:bg-surface-hover focus:outline-none"
              onClick={() => {
                onClose();
                entry.run().catch(() => undefined);
              }}
            >
              <span>{entry.label}</span>
              {entry.keys ? (
                <span className="text-xs text-fg-subtle">{keyText(entry.keys)}</span>
              ) : null}
            </button>
          ))}
        </div>
      ))}
    </div>,
    document.body,
  );
}
