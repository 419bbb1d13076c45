import { invoke } from '@/host';
import { zoomStep } from '@/lib/appearance/zoom';
import { resetWorkspaceData } from '@/lib/db';
import { REFRESH_RELOAD_MS } from '@/lib/db/reset';
import { noteOpenLink } from '@/lib/deepLinkUrl';
import { flushAll } from '@/lib/lifecycle';
import { notice } from '@/lib/notices';
import { SET_ZOOM_LEVEL, UPDATE_WORKSPACE_SETTINGS } from '@/lib/store/actions';
import { OPEN_SETTINGS_DIALOG, TOGGLE_FOCUS_MODE } from '@/lib/store/commandActions';
import { getEditor } from '@/lib/store/editorRegistry';
import { notesRouteOf } from '@/lib/routes';
import { selectHideAi } from '@/lib/store/selectors';
import { isRecord } from '@/lib/storage';

import type { AppState } from '../store/savedSlices';
import { actionSlots } from './actionSlots';
import type { CreateTabRequest, FocusedTab } from './actionSlots';

/** The payload of `menu-action` and `tray-menu-action`. */
export interface MenuAction {
  action: string;
  workspaceId?: string;
  fileId?: string;
}

export function parseMenuAction(payload: unknown): MenuAction | null {
  if (!isRecord(payload) || typeof payload.action !== 'string') return null;
  return {
    action: payload.action,
    workspaceId: typeof payload.workspaceId === 'string' ? payload.workspaceId : undefined,
    fileId: typeof payload.fileId === 'string' ? payload.fileId : undefined,
  };
}

export interface MenuActionContext {
  getState(): AppState;
  dispatch(action: unknown): unknown;
  navigate(path: string): void;
  /** Reloads the window (after the workspace database was reset). */
  reload(): void;
}

/** Switches this window to `uuid`, unless another window shows it (that one is focused). */
export async function switchWorkspaceHere(
  context: MenuActionContext,
  uuid: string,
  route?: string,
): Promise<void> {
  const answer = await invoke('switch_workspace_or_focus_existing', {
    workspaceUuid: uuid,
    ...(route === undefined ? {} : { route }),
  });
  if (answer.action === 'switch-current') {
    context.navigate(
      route === undefined ? notesRouteOf(uuid) : `/workspace/${encodeURIComponent(uuid)}/${route}`,
    );
  }
}

/** Today's daily note: `Daily/<yyyy-MM-dd>.md` in local time. */
export function dailyNoteId(now: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `Daily/${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}.md`;
}

/** The note a tab shows, if it shows one. */
function noteOf(tab: FocusedTab | null): string | null {
  return tab && tab.contentType === 'file' && tab.fileId ? tab.fileId : null;
}

/** The folder part of a note id ("" at the workspace's top). */
export function folderOf(fileId: string): string {
  const slash = fileId.lastIndexOf('/');
  return slash < 0 ? '' : fileId.slice(0, slash);
}

function fileNameOf(fileId: string): string {
  return fileId.slice(fileId.lastIndexOf('/') + 1).replace(/\.md$/, '');
}

/**
 * The note the copy actions name: the one the action carries, else the row
 * that has the keyboard in the focused file list, else the focused tab's note.
 */
export function noteToCopy(
  menu: MenuAction,
  activeListNote: string | null,
  focused: FocusedTab | null,
): string | null {
  const given = menu.fileId?.trim();
  if (given) return given;
  if (activeListNote) return activeListNote;
  return noteOf(focused);
}

function showAiHidden(context: MenuActionContext, uuid: string): void {
  notice.warning('AI features are hidden', {
    description: 'Turn AI back on to use this feature.',
    action: {
      label: 'Enable AI Features',
      run: () => {
        const record = context.getState().workspace[uuid];
        const group = record?.settings?.interface;
        context.dispatch(
          UPDATE_WORKSPACE_SETTINGS({
            uuid,
            settings: { interface: { ...(isRecord(group) ? group : {}), hideAi: false } },
          }),
        );
      },
    },
  });
}

/** What the media actions call on an editor (registered without its type). */
interface MediaEditorLike {
  commands?: { collapseAllMedia?: (collapsed: boolean) => boolean };
}

/** The active editor's id while its selection holds something. */
function editorWithSelection(state: AppState): string | null {
  const id = state.editor.activeEditorId;
  if (!id) return null;
  const editor = getEditor(id) as { state?: { selection?: { empty?: boolean } } } | undefined;
  return editor?.state?.selection?.empty === false ? id : null;
}

/** The text selected in the active editor; empty without a selection. */
export function activeEditorSelection(state: AppState): string {
  const id = editorWithSelection(state);
  const editor = id
    ? (getEditor(id) as
        | {
            state: {
              doc: { textBetween(from: number, to: number, separator: string): string };
              selection: { from: number; to: number };
            };
          }
        | undefined)
    : undefined;
  if (!editor) return '';
  const { from, to } = editor.state.selection;
  return editor.state.doc.textBetween(from, to, '\n');
}

async function focusedTabOf(uuid: string): Promise<FocusedTab | null> {
  if (!uuid || !actionSlots.focusedTab) return null;
  return actionSlots.focusedTab(uuid);
}

async function openTab(uuid: string, request: CreateTabRequest): Promise<void> {
  if (uuid) await actionSlots.openTab?.(uuid, { openedViaNavigation: true, ...request });
}

/**
 * Carries out one menu action in this window. What needs a workspace, a
 * focused note or a selection does nothing without one.
 */
export async function runMenuAction(context: MenuActionContext, menu: MenuAction): Promise<void> {
  const state = context.getState();
  const current = state.config.lastUsedWorkspace;
  const hasWorkspace = Boolean(current && state.workspace[current]);
  const uuid = hasWorkspace ? current : '';
  switch (menu.action) {
    case 'new-note':
    case 'new-folder': {
      if (!uuid) return;
      const note = noteOf(await focusedTabOf(uuid));
      const folder = note ? folderOf(note) : '';
      const make = menu.action === 'new-note' ? actionSlots.newNote : actionSlots.newFolder;
      await make?.(uuid, folder);
      return;
    }
    case 'goto-daily':
      await openTab(uuid, {
        fileId: dailyNoteId(new Date()),
        contentType: 'file',
        category: 'daily',
      });
      return;
    case 'goto-notes':
      await openTab(uuid, { fileId: null, contentType: 'file', category: 'notes', title: 'Notes' });
      return;
    case 'goto-templates':
      await openTab(uuid, {
        fileId: null,
        contentType: 'file',
        category: 'templates',
        title: 'Templates',
      });
      return;
    case 'goto-graph':
      await openTab(uuid, { fileId: null, contentType: 'graph' });
      return;
    case 'goto-views':
      await openTab(uuid, { fileId: null, contentType: 'view', category: 'views', title: 'Views' });
      return;
    case 'open-inbox':
    case 'open-inbox-item': {
      if (!uuid) return;
      let item: string | null;
      if (menu.action === 'open-inbox') {
        if ((await focusedTabOf(uuid))?.contentType === 'inbox') return;
        item = state.config.focusedInboxItemId;
      } else {
        item = menu.fileId?.trim() ?? '';
        if (!item) return;
      }
      await openTab(uuid, {
        fileId: item,
        contentType: 'inbox',
        category: 'inbox',
        title: 'Inbox',
      });
      context.navigate(notesRouteOf(uuid));
      return;
    }
    case 'refresh-workspace':
      if (!uuid) return;
      await resetWorkspaceData(uuid);
      setTimeout(() => context.reload(), REFRESH_RELOAD_MS);
      return;
    case 'sync-now':
      if (uuid) await actionSlots.syncNow?.(uuid);
      return;
    case 'pull-changes':
      if (uuid) await actionSlots.pullChanges?.(uuid);
      return;
    case 'ask-vellaris':
      if (selectHideAi(state)) showAiHidden(context, current);
      else actionSlots.openAskPanel?.();
      return;
    case 'writing-assistant': {
      if (selectHideAi(state)) {
        showAiHidden(context, current);
        return;
      }
      const editorId = editorWithSelection(state);
      if (editorId) {
        window.dispatchEvent(
          new CustomEvent('vellaris-open-inline-writing-assistant', { detail: { editorId } }),
        );
      } else {
        notice.info('Select text to use Writing Assistant');
      }
      return;
    }
    case 'zoom-in':
    case 'zoom-out':
      context.dispatch(
        SET_ZOOM_LEVEL(zoomStep(state.config.zoomLevel, menu.action === 'zoom-in' ? 1 : -1)),
      );
      return;
    case 'open-note-in-new-window': {
      const note = noteOf(await focusedTabOf(uuid));
      if (uuid && note)
        await invoke('open_note_in_new_window', { workspaceUuid: uuid, fileId: note });
      return;
    }
    case 'copy-vellaris-url':
    case 'copy-vellaris-markdown-url': {
      if (!uuid) return;
      const focused = await focusedTabOf(uuid);
      const note = noteToCopy(menu, actionSlots.activeListNote?.() ?? null, focused);
      if (!note) return;
      const link = noteOpenLink(note, state.workspace[uuid]?.name);
      if (menu.action === 'copy-vellaris-url') {
        await invoke('plugin:clipboard-manager|write_text', { text: link });
        notice.success('Vellaris URL copied to clipboard');
      } else {
        const label = noteOf(focused) === note && focused?.title ? focused.title : fileNameOf(note);
        await invoke('plugin:clipboard-manager|write_text', { text: `[${label}](${link})` });
        notice.success('Vellaris Markdown URL copied to clipboard');
      }
      return;
    }
    case 'collapse-all-media':
    case 'expand-all-media': {
      const id = state.editor.activeEditorId ?? (await focusedTabOf(uuid))?.editorId;
      const editor = id ? (getEditor(id) as MediaEditorLike | undefined) : undefined;
      editor?.commands?.collapseAllMedia?.(menu.action === 'collapse-all-media');
      return;
    }
    case 'export-note':
      if (noteOf(await focusedTabOf(uuid))) {
        window.dispatchEvent(new CustomEvent('export-note', { detail: { type: 'pdf' } }));
      }
      return;
    case 'create-workspace':
      context.navigate('/workspace/create');
      return;
    case 'switch-workspace':
      if (menu.workspaceId) await switchWorkspaceHere(context, menu.workspaceId);
      return;
    case 'open-workspace-in-new-window':
      if (menu.workspaceId) {
        await invoke('open_workspace_in_new_window', { workspaceUuid: menu.workspaceId });
      }
      return;
    case 'open-settings':
      context.dispatch(OPEN_SETTINGS_DIALOG({ selectedSetting: 'general' }));
      return;
    case 'toggle-focus-mode': {
      const note = noteOf(await focusedTabOf(uuid));
      const active = state.appCommands.focusMode.active;
      context.dispatch(
        TOGGLE_FOCUS_MODE({ active: !active, ...(note ? { fileId: note } : {}) }, active),
      );
      return;
    }
    case 'open-recently-viewed':
      window.dispatchEvent(new Event('vellaris-open-recently-viewed-command'));
      return;
    case 'quick-capture':
      if (uuid && !state.config.app.hideSystemTray) {
        await invoke('open_quick_capture_window', { workspaceUuid: uuid });
      }
      return;
    default:
      return;
  }
}

/** Ends the application (File › Exit), once what is pending is saved. */
export function exitApplication(): void {
  flushAll()
    .then(() => invoke('plugin:process|exit', { code: 0 }))
    .catch(() => undefined);
}
