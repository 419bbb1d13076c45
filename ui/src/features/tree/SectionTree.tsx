// A small tree for the sidebar's shorter lists (pinned folders, templates):
// folders open and close, a click on a note opens it.
import { DocumentTextIcon } from '@heroicons/react/24/outline';
import { useId, useMemo, useState } from 'react';
import type { KeyboardEvent } from 'react';

import { Icon } from '@/components';
import { withoutMd } from '@/lib/files';
import { ROW_HEIGHT, isFolderNode, visibleRows } from '@/lib/tree';
import type { FolderConfigs, TreeNode } from '@/lib/tree';

export interface SectionTreeProps {
  label: string;
  nodes: readonly TreeNode[];
  configs: FolderConfigs;
  expanded: ReadonlySet<string>;
  /** Every folder shown open (while a filter is active). */
  allExpanded?: boolean;
  zoom: number;
  onToggle(id: string): void;
  onOpen(node: TreeNode): void;
}

export function SectionTree(props: SectionTreeProps) {
  const { nodes, expanded, allExpanded = false, configs, zoom } = props;
  const rows = useMemo(
    () => visibleRows(nodes, expanded, allExpanded),
    [nodes, expanded, allExpanded],
  );
  const base = useId();
  const [active, setActive] = useState(0);
  const at = Math.min(active, rows.length - 1);
  // Arrows move through the rows, Enter or Space opens a note or toggles a folder.
  const onKeyDown = (event: KeyboardEvent) => {
    const row = rows[at];
    if (!row) return;
    const folder = isFolderNode(row.node);
    const move = (to: number) => setActive(Math.max(0, Math.min(rows.length - 1, to)));
    if (event.key === 'ArrowDown') move(at + 1);
    else if (event.key === 'ArrowUp') move(at - 1);
    else if (event.key === 'Home') move(0);
    else if (event.key === 'End') move(rows.length - 1);
    else if (event.key === 'Enter' || event.key === ' ') {
      if (folder) props.onToggle(row.node.id);
      else props.onOpen(row.node);
    } else if (event.key === 'ArrowRight' && folder && !row.isExpanded) props.onToggle(row.node.id);
    else if (event.key === 'ArrowLeft' && folder && row.isExpanded) props.onToggle(row.node.id);
    else return;
    event.preventDefault();
  };
  return (
    <div
      role="tree"
      aria-label={props.label}
      tabIndex={0}
      aria-activedescendant={rows[at] ? `${base}-${at}` : undefined}
      className="group px-1 outline-none"
      onKeyDown={onKeyDown}
    >
      {rows.map(({ node, depth, isExpanded }, index) => {
        const folder = isFolderNode(node);
        const config = folder ? configs[node.id] : undefined;
        return (
          <div
            key={node.id}
            id={`${base}-${index}`}
            role="treeitem"
            aria-level={depth + 1}
            aria-expanded={folder ? isExpanded : undefined}
            aria-selected={index === at}
            data-id={node.id}
            className={`flex cursor-default items-center gap-1.5 rounded pr-2 text-sm select-none hover:bg-surface-hover ${
              index === at
                ? 'group-focus-visible:bg-surface-hover group-focus-visible:ring-1 group-focus-visible:ring-accent'
                : ''
            }`}
            style={{ height: ROW_HEIGHT * zoom, paddingLeft: 8 + depth * 14 }}
            onClick={() => {
              setActive(index);
              if (folder) props.onToggle(node.id);
              else props.onOpen(node);
            }}
          >
            {folder ? (
              <Icon
                name={config?.icon ?? (isExpanded ? 'FolderOpenIcon' : 'FolderIcon')}
                color={config?.iconColor ?? null}
                size={16}
              />
            ) : (
              <DocumentTextIcon className="size-4 shrink-0 text-fg-subtle" aria-hidden="true" />
            )}
            <span className="min-w-0 flex-1 truncate">
              {folder ? node.name : withoutMd(node.name)}
            </span>
            {folder ? (
              <span className="text-xs text-fg-subtle">{node.descendantFileCount ?? 0}</span>
            ) : null}
          </div>
        );
      })}
    </div>
  );
}

/** The expanded folders of a list, and the toggle. */
export function toggled(current: ReadonlySet<string>, id: string): Set<string> {
  const next = new Set(current);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}
