// The note editor's links and headings: the behaviour from the editor's
// library, drawn and wired to the workspace here.
import type { AnyExtension } from '@tiptap/core';

import { editorStates } from '@/lib/content';
import { HeadingOutline } from '@/lib/editor/headings';
import { WikiLinks } from '@/lib/editor/wikiLinks';

import { DocLinkViews } from './docLinkView';
import { WikiLinkMenu } from './wikiLinkMenu';
import './links.css';
import type { WikiLinkContext } from './wikiLinkContext';

export function linkExtensions(context: WikiLinkContext): AnyExtension[] {
  return [
    WikiLinks,
    HeadingOutline.configure({
      collapsedOf: (noteId) => (noteId ? (editorStates.get(noteId)?.collapsedHeadings ?? []) : []),
      onCollapsedChange: (noteId, ids) => {
        if (noteId) editorStates.update(noteId, { collapsedHeadings: ids });
      },
    }),
    DocLinkViews.configure({ context }),
    WikiLinkMenu.configure({ context }),
  ];
}
