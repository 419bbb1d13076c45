// A small tree for the sidebar's shorter lists (pinned folders, templates):
// folders open and close, a click on a note opens it.
import { DocumentTextIcon } from '@heroicons/react/24/outline';
import { useMemo } from 'react';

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
  return (
    <div role="tree" aria-label={props.label} className="px-1">
      {rows.map(({ node, depth, isExpanded }) => {
        const folder = isFolderNode(node);
        const config = folder ? configs[node.id] : undefined;
        return (
          <div
            key={node.id}
            role="treeitem"
            aria-level={depth + 1}
            aria-expanded={folder ? isExpanded : undefined}
            aria-selected={false}
            data-id={node.id}
            className="flex cursor-default items-center gap-1.5 rounded pr-2 text-sm select-none hover:bg-surface-hover"
            style={{ height: ROW_HEIGHT * zoom, paddingLeft: 8 + depth * 14 }}
            onClick={() => (folder ? props.onToggle(node.id) : props.onOpen(node))}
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
