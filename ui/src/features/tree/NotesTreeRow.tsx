// One row of the notes tree. Rows are memoised on plain values and get their
// handlers from one stable object, so a scroll renders only the rows that
// come into view and a selection change only the rows it changes.
import { DocumentIcon, DocumentTextIcon } from '@heroicons/react/24/outline';
import { memo, useEffect, useRef } from 'react';
import type { DragEvent, MouseEvent, ReactNode } from 'react';

import { Icon } from '@/components';
import { withoutMd } from '@/lib/files';
import { isFolderNode } from '@/lib/tree';
import type { TreeNode, TreeRow } from '@/lib/tree';

export interface Renaming {
  id: string;
  value: string;
  error: ReactNode | null;
}

/** What a row does; the tree hands the same object to every row for its whole life. */
export interface RowActions {
  click(event: MouseEvent, row: TreeRow): void;
  contextMenu(event: MouseEvent, node: TreeNode): void;
  dragStart(event: DragEvent, node: TreeNode): void;
  dragEnd(): void;
  dragOver(event: DragEvent, node: TreeNode): void;
  drop(event: DragEvent, node: TreeNode): void;
  renameChange(value: string): void;
  renameCommit(node: TreeNode, value: string): void;
  renameCancel(): void;
}

export interface NotesTreeRowProps {
  row: TreeRow;
  top: number;
  height: number;
  selected: boolean;
  focused: boolean;
  dropTarget: boolean;
  /** The rename in progress on this row, else null. */
  editing: Renaming | null;
  icon: string | undefined;
  iconColor: string | null;
  tooltip: string | undefined;
  /** The short time since the last change, when it is shown. */
  since: string | null;
  actions: RowActions;
}

const NOTE_ICON = (
  <DocumentTextIcon className="size-4 shrink-0 text-fg-subtle" aria-hidden="true" />
);
const DISPLAY_ICON = <DocumentIcon className="size-4 shrink-0 text-fg-subtle" aria-hidden="true" />;

export const NotesTreeRow = memo(function NotesTreeRow(props: NotesTreeRowProps) {
  const { row, selected, focused, dropTarget, editing, actions } = props;
  const { node, depth, isExpanded } = row;
  const folder = isFolderNode(node);
  return (
    <div
      role="treeitem"
      aria-level={depth + 1}
      aria-selected={selected}
      aria-expanded={folder ? isExpanded : undefined}
      data-id={node.id}
      title={props.tooltip}
      draggable={!node.isExternalDisplayFile && !editing}
      onDragStart={(event) => actions.dragStart(event, node)}
      onDragEnd={actions.dragEnd}
      onDragOver={(event) => actions.dragOver(event, node)}
      onDrop={(event) => actions.drop(event, node)}
      onClick={(event) => actions.click(event, row)}
      onContextMenu={(event) => actions.contextMenu(event, node)}
      className={`absolute left-0 flex w-full cursor-default items-center gap-1.5 rounded pr-2 text-sm select-none ${
        selected ? 'bg-accent/20' : 'hover:bg-surface-hover'
      } ${focused ? 'ring-1 ring-accent/50 ring-inset' : ''} ${
        dropTarget ? 'outline outline-accent' : ''
      } ${node.isExternalDisplayFile ? 'opacity-70' : ''}`}
      style={{ top: props.top, height: props.height, paddingLeft: 8 + depth * 14 }}
    >
      {folder ? (
        <Icon
          name={props.icon ?? (isExpanded ? 'FolderOpenIcon' : 'FolderIcon')}
          color={props.iconColor}
          size={16}
        />
      ) : node.isExternalDisplayFile ? (
        DISPLAY_ICON
      ) : (
        NOTE_ICON
      )}
      {editing ? (
        <RenameInput
          renaming={editing}
          onChange={actions.renameChange}
          onCommit={() => actions.renameCommit(node, editing.value)}
          onCancel={actions.renameCancel}
        />
      ) : (
        <>
          <span className="min-w-0 flex-1 truncate">
            {folder ? node.name : withoutMd(node.name)}
          </span>
          {folder ? (
            <span className="text-xs text-fg-subtle">{node.descendantFileCount ?? 0}</span>
          ) : props.since !== null ? (
            <span className="text-xs text-fg-subtle">{props.since}</span>
          ) : null}
        </>
      )}
    </div>
  );
});

function RenameInput({
  renaming,
  onChange,
  onCommit,
  onCancel,
}: {
  renaming: Renaming;
  onChange(value: string): void;
  onCommit(): void;
  onCancel(): void;
}) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  return (
    <span className="relative min-w-0 flex-1">
      <input
        ref={input}
        aria-label="Name"
        value={renaming.value}
        className="w-full rounded border border-accent bg-surface px-1 text-sm outline-none"
        onClick={(event) => event.stopPropagation()}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={(event) => {
          event.stopPropagation();
          if (event.key === 'Enter') onCommit();
          if (event.key === 'Escape') onCancel();
        }}
        onBlur={() => {
          if (!renaming.error) onCommit();
        }}
      />
      {renaming.error ? (
        <span
          role="alert"
          data-testid="rename-error"
          className="absolute top-full left-0 z-20 mt-1 w-64 rounded bg-red-600 px-2 py-1 text-xs text-white shadow"
        >
          {renaming.error}
        </span>
      ) : null}
    </span>
  );
}
