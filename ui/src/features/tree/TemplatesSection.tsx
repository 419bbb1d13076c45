// "Templates": the files of the templates folder as a tree, with the notes
// tree's sort and filter.
import { FunnelIcon, PlusIcon } from '@heroicons/react/24/outline';
import { useState } from 'react';

import { createTemplate, withoutMd } from '@/lib/files';
import { errorText } from '@/lib/files/workspace';
import { notice } from '@/lib/notices';
import { useSplitPaneActions } from '@/lib/panes';
import { useAppSelector } from '@/lib/store/hooks';
import { filterTree, isFolderNode } from '@/lib/tree';
import type { TreeNode } from '@/lib/tree';

import { SectionFilter } from './SectionFilter';
import { SectionTree, toggled } from './SectionTree';
import { useNotesTree } from './useNotesTree';
import type { CurrentWorkspace } from './useNotesTree';

const TEMPLATES_FOLDER = '.templates';

/** The templates folder's contents: the folder itself is the section, not a row. */
function contentsOf(tree: readonly TreeNode[]): readonly TreeNode[] {
  const folder = tree.find((node) => node.id === TEMPLATES_FOLDER && isFolderNode(node));
  return folder ? folder.children : tree;
}

export function TemplatesSection({ ws }: { ws: CurrentWorkspace }) {
  const panes = useSplitPaneActions();
  const zoom = useAppSelector((state) => (state.config.zoomLevel ?? 100) / 100);
  const [filterOpen, setFilterOpen] = useState(false);
  const [filter, setFilter] = useState('');
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const tree = useNotesTree(ws, '', 'templates');
  const all = contentsOf(tree.sorted);
  const shown = filterTree(all, filter);
  const filtering = filter.trim() !== '';

  return (
    <section aria-label="Templates section" className="flex min-h-0 flex-1 flex-col">
      <header className="flex items-center gap-1 px-3 py-1.5">
        <h2 className="flex-1 text-xs font-semibold tracking-wide text-fg-muted uppercase">
          Templates
        </h2>
        <button
          type="button"
          title="Filter templates"
          aria-label="Filter templates"
          aria-pressed={filterOpen}
          className="rounded p-1 hover:bg-surface-hover"
          onClick={() => {
            if (filterOpen) setFilter('');
            setFilterOpen(!filterOpen);
          }}
        >
          <FunnelIcon className="size-4" aria-hidden="true" />
        </button>
        <button
          type="button"
          title="New template"
          aria-label="New template"
          className="rounded p-1 hover:bg-surface-hover"
          onClick={() => void createTemplate()}
        >
          <PlusIcon className="size-4" aria-hidden="true" />
        </button>
      </header>
      {filterOpen ? (
        <SectionFilter
          label="Filter templates"
          value={filter}
          onChange={setFilter}
          onClose={() => setFilterOpen(false)}
        />
      ) : null}
      <div className="min-h-0 flex-1 overflow-auto">
        {shown.length === 0 ? (
          tree.loading ? null : (
            <p className="px-3 py-2 text-sm text-fg-subtle">
              {filtering ? 'No matching templates' : 'No templates in workspace'}
            </p>
          )
        ) : (
          <SectionTree
            label="Templates"
            nodes={shown}
            configs={tree.configs}
            expanded={expanded}
            allExpanded={filtering}
            zoom={zoom}
            onToggle={(id) => setExpanded((current) => toggled(current, id))}
            onOpen={(node) => {
              panes
                .createOrActivateTab({
                  fileId: node.id,
                  category: 'templates',
                  title: withoutMd(node.name),
                  openedViaNavigation: true,
                })
                .catch((error: unknown) => notice.error(errorText(error)));
            }}
          />
        )}
      </div>
    </section>
  );
}
