// A tab's request to show a heading, applied once its editor shows the note.
import type { Editor } from '@tiptap/core';
import { useEffect } from 'react';

import { HEADING_NOT_FOUND, goToHeading } from '@/lib/editor/headings';
import { notice } from '@/lib/notices';

import { onHeadingRequest, takeHeadingRequest } from './headingRequests';

export function useHeadingRequests(
  editor: Editor | null,
  tabId: number | string | undefined,
  contentApplied: boolean,
): void {
  useEffect(() => {
    if (!editor || tabId === undefined || !contentApplied) return undefined;
    let frame = 0;
    const apply = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        const anchor = takeHeadingRequest(tabId);
        if (anchor === undefined || editor.isDestroyed) return;
        if (!goToHeading(editor, anchor)) notice.error(HEADING_NOT_FOUND(anchor));
      });
    };
    apply();
    const stop = onHeadingRequest(tabId, apply);
    return () => {
      stop();
      cancelAnimationFrame(frame);
    };
  }, [editor, tabId, contentApplied]);
}
