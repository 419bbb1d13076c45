// "Pinned": the pinned folders (in the order of the pinned list), then the
// notes whose frontmatter pins them, taken from the sorted tree, in an area
// as tall as the window allows. Pinned views join it with the views.
import { ChevronDownIcon, ChevronRightIcon } from '@heroicons/react/24/outline';
import { useEffect, useMemo, useState } from 'react';

import { useSplitPaneActions } from '@/lib/panes';
import { notice } from '@/lib/notices';
import { errorText } from '@/lib/files/workspace';
import { withoutMd } from '@/lib/files';
import { usePinnedNotes } from '@/lib/frontmatter';
import { UPDATE_WORKSPACE_SETTINGS } from '@/lib/store/actions';
import { useAppDispatch, useAppSelector } from '@/lib/store/hooks';
import { ROW_HEIGHT, isFolderNode, pinnedSplit, pinnedViewportHeight } from '@/lib/tree';
import type { FolderConfigs, TreeNode } from '@/lib/tree';

import { SectionTree, toggled } from './SectionTree';
import type { CurrentWorkspace } from './useNotesTree';

export const PINNED_EMPTY = 'No pinned notes, folders, or views yet.';

/** The pinned folders, in the list's order, as the sorted tree has them; removed ones are left out. */
export function pinnedFolders(sorted: readonly TreeNode[], configs: FolderConfigs): TreeNode[] {
  const byId = new Map<string, TreeNode>();
  const walk = (nodes: readonly TreeNode[]) => {
    for (const node of nodes) {
      if (!isFolderNode(node)) continue;
      byId.set(node.id, node);
      walk(node.children);
    }
  };
  walk(sorted);
  return Object.entries(configs)
    .filter(([, config]) => config.pinned === true)
    .map(([id]) => byId.get(id))
    .filter((node): node is TreeNode => node !== undefined);
}

/** The pinned notes in the sorted tree's order. */
export function pinnedNotes(sorted: readonly TreeNode[], ids: ReadonlySet<string>): TreeNode[] {
  const found: TreeNode[] = [];
  if (ids.size === 0) return found;
  const walk = (nodes: readonly TreeNode[]) => {
    for (const node of nodes) {
      if (isFolderNode(node)) walk(node.children);
      else if (ids.has(node.id)) found.push(node);
    }
  };
  walk(sorted);
  return found;
}

function useWindowHeight(): number {
  const [height, setHeight] = useState(() => window.innerHeight);
  useEffect(() => {
    const update = () => setHeight(window.innerHeight);
    window.addEventListener('resize', update);
    return () => window.removeEventListener('resize', update);
  }, []);
  return height;
}

export function PinnedSection({
  ws,
  sorted,
  configs,
}: {
  ws: CurrentWorkspace;
  sorted: readonly TreeNode[];
  configs: FolderConfigs;
}) {
  const dispatch = useAppDispatch();
  const panes = useSplitPaneActions();
  const zoom = useAppSelector((state) => (state.config.zoomLevel ?? 100) / 100);
  const sidebar = useAppSelector(
    (state) => (state.workspace[ws.uuid]?.settings as { sidebar?: unknown } | undefined)?.sidebar,
  );
  const stored = (sidebar as { pinnedExpanded?: unknown } | undefined)?.pinnedExpanded;
  const isOpen = typeof stored === 'boolean' ? stored : true;
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const windowHeight = useWindowHeight();
  const pinnedIds = usePinnedNotes();
  const items = useMemo(
    () => [...pinnedFolders(sorted, configs), ...pinnedNotes(sorted, pinnedIds)],
    [sorted, configs, pinnedIds],
  );
  const rowHeight = ROW_HEIGHT * zoom;
  const area = pinnedSplit(pinnedViewportHeight(windowHeight), rowHeight, 0, items.length > 0);

  return (
    <section aria-label="Pinned" className="shrink-0 pb-1">
      <header className="flex items-center gap-1 px-3 py-1.5">
        <button
          type="button"
          aria-expanded={isOpen}
          className="flex flex-1 items-center gap-1 text-xs font-semibold tracking-wide text-fg-muted uppercase"
          onClick={() =>
            dispatch(
              UPDATE_WORKSPACE_SETTINGS({
                uuid: ws.uuid,
                settings: { sidebar: { pinnedExpanded: !isOpen } },
              }),
            )
          }
        >
          {isOpen ? (
            <ChevronDownIcon className="size-3" aria-hidden="true" />
          ) : (
            <ChevronRightIcon className="size-3" aria-hidden="true" />
          )}
          Pinned
        </button>
      </header>
      {isOpen ? (
        items.length === 0 ? (
          <p className="px-3 py-1.5 text-sm text-fg-subtle">{PINNED_EMPTY}</p>
        ) : (
          <div className="overflow-auto" style={{ maxHeight: area.tree }}>
            <SectionTree
              label="Pinned"
              nodes={items}
              configs={configs}
              expanded={expanded}
              zoom={zoom}
              onToggle={(id) => setExpanded((current) => toggled(current, id))}
              onOpen={(node) => {
                panes
                  .createOrActivateTab({
                    fileId: node.id,
                    category: node.category,
                    title: withoutMd(node.name),
                    openedViaNavigation: true,
                  })
                  .catch((error: unknown) => notice.error(errorText(error)));
              }}
            />
          </div>
        )
      ) : null}
    </section>
  );
}
