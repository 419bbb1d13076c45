// The note editor's links, tags and tasks, wired to the application: the
// opener, the search drawer, the workspace's known tags and page previews.
import type { UnknownAction } from '@reduxjs/toolkit';
import type { AnyExtension } from '@tiptap/core';

import { invoke } from '@/host';
import { editorStates } from '@/lib/content';
import { databaseOf } from '@/lib/db';
import { ExternalLinks } from '@/lib/editor/externalLinkEditing';
import { TagEditing } from '@/lib/editor/tagEditing';
import { TaskEditing } from '@/lib/editor/taskEditing';
import { PREFILL_WORKSPACE_SEARCH, SHOW_SEARCH_DRAWER } from '@/lib/store/commandActions';

import { tagMenuRender } from './tagMenu';

/** Opens an address of this application as a route of it. */
function followInside(href: string): void {
  window.history.pushState(window.history.state, '', href);
  window.dispatchEvent(new PopStateEvent('popstate', { state: window.history.state }));
}

export function openExternally(href: string): void {
  invoke('plugin:opener|open_url', { url: href }).catch(() => undefined);
}

/** The workspace's tags, in the index's order; none while no workspace is open. */
async function knownTags(): Promise<string[]> {
  try {
    const keys = await databaseOf().metadata.orderBy('tags').uniqueKeys();
    return keys.filter((key): key is string => typeof key === 'string');
  } catch {
    return [];
  }
}

export interface NoteLinkWiring {
  dispatch: (action: UnknownAction) => unknown;
  wrapWithPairs: () => boolean;
}

export function noteLinkExtensions(wiring: NoteLinkWiring): AnyExtension[] {
  return [
    ExternalLinks.configure({
      follow: (href, internal) => (internal ? followInside(href) : openExternally(href)),
      fetchMetadata: (url) => invoke('fetch_url_metadata', { url }),
      wrapWithPairs: wiring.wrapWithPairs,
    }),
    TagEditing.configure({
      onTagClick: (tag) => {
        wiring.dispatch(PREFILL_WORKSPACE_SEARCH({ searchTerm: `#${tag}`, filters: null }));
        wiring.dispatch(SHOW_SEARCH_DRAWER());
      },
      knownTags,
      render: tagMenuRender,
    }),
    TaskEditing.configure({
      collapsedOf: (noteId) => editorStates.get(noteId)?.collapsedListItems ?? [],
      onCollapsedChange: (noteId, keys) =>
        editorStates.update(noteId, { collapsedListItems: keys }),
    }),
  ];
}
