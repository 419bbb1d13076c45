// Ctrl+Shift+E moves the keyboard focus between the focused tab's editor and
// the sidebar list of its category. The lists live in other features, so they
// take the request as a window event.
import { useEffect, useRef } from 'react';

import { workspaceDatabase } from '@/lib/db';
import { getEditor } from '@/lib/store/editorRegistry';

import { readFocusedTab } from './focusedTab';

export type SidebarList = 'calendar' | 'templates' | 'notes';

export const FOCUS_SIDEBAR_LIST_EVENT = 'vellaris:focus-sidebar-list';
/** Marks the element of a list; focus inside it counts as being in the list. */
export const SIDEBAR_LIST_ATTRIBUTE = 'data-sidebar-list';

/** The list of a tab's category: the calendar for daily and weekly notes. */
export function sidebarListOf(category: string | null | undefined): SidebarList {
  if (category === 'daily' || category === 'weekly') return 'calendar';
  return category === 'templates' ? 'templates' : 'notes';
}

export function focusSidebarList(list: SidebarList): void {
  window.dispatchEvent(new CustomEvent<SidebarList>(FOCUS_SIDEBAR_LIST_EVENT, { detail: list }));
}

/** Runs `focus` whenever the list `list` is asked to take the focus. */
export function useSidebarFocusRequest(list: SidebarList, focus: () => void): void {
  const latest = useRef(focus);
  latest.current = focus;
  useEffect(() => {
    const onRequest = (event: Event) => {
      if ((event as CustomEvent<SidebarList>).detail === list) latest.current();
    };
    window.addEventListener(FOCUS_SIDEBAR_LIST_EVENT, onRequest);
    return () => window.removeEventListener(FOCUS_SIDEBAR_LIST_EVENT, onRequest);
  }, [list]);
}

interface Focusable {
  commands?: { focus?: () => unknown };
}

/** From a sidebar list to the focused tab's editor; from anywhere else to the tab's list. */
export async function toggleSidebarFocus(ws: string, doc: Document = document): Promise<void> {
  if (!ws) return;
  const { tab } = await readFocusedTab(workspaceDatabase(ws), ws);
  if (doc.activeElement?.closest(`[${SIDEBAR_LIST_ATTRIBUTE}]`)) {
    if (!tab) return;
    const id = [`editor-${tab.id}`, `inbox-pane-editor-${tab.id}`].find((each) => getEditor(each));
    const editor = id ? (getEditor(id) as Focusable) : undefined;
    if (editor?.commands?.focus) editor.commands.focus();
    else doc.getElementById(`editor-${tab.id}`)?.focus();
    return;
  }
  const list = sidebarListOf(tab?.category);
  // A hidden calendar leaves daily and weekly notes to the notes tree.
  const shown = doc.querySelector(`[${SIDEBAR_LIST_ATTRIBUTE}="${list}"]`) !== null;
  focusSidebarList(shown ? list : 'notes');
}
