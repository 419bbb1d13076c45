// The back end's commands this interface calls, typed once. Argument keys are
// the back end's own (camelCase); results are as the back end answers them.

/** The back end's answer to the window operations: {action, window_label}. */
export interface WindowActionAnswer {
  action: string;
  window_label: string;
}

export interface Commands {
  set_current_window_workspace: {
    args: { workspaceUuid: string | null; satellite?: true };
    result: null;
  };
  set_window_title_safe: { args: { title: string }; result: null };
  restore_workspace_window_session: {
    args: { workspaceUuids: string[]; primaryWorkspaceUuid: string | null };
    result: unknown;
  };
  switch_workspace_or_focus_existing: {
    args: { workspaceUuid: string; route?: string };
    result: WindowActionAnswer;
  };
  open_workspace_in_new_window: {
    args: { workspaceUuid: string; route?: string };
    result: WindowActionAnswer;
  };
  open_note_in_new_window: {
    args: { workspaceUuid: string; fileId: string };
    result: WindowActionAnswer;
  };
  open_quick_capture_window: { args: { workspaceUuid: string }; result: WindowActionAnswer };
  set_system_tray_hidden: { args: { hidden: boolean }; result: null };
  is_double_modifier_quick_capture_supported: { args: Record<string, never>; result: boolean };
  set_double_modifier_quick_capture_enabled: { args: { enabled: boolean }; result: null };
  toggle_quick_capture_window: { args: { workspaceUuid: string }; result: unknown };
  /** The file URLs the operating system handed over since the last call. */
  take_opened_file_urls: { args: Record<string, never>; result: string[] };
  /** The workspace and note a file lies in; null outside every workspace. */
  classify_opened_file: {
    args: { fileUrl: string; workspaces: { uuid: string; path: string }[] };
    result: { workspaceUuid: string; fileId: string } | null;
  };
  open_external_document_window: { args: { fileUrl: string }; result: unknown };
  sync_heading_index: { args: { workspaceId: string; workspacePath: string }; result: unknown };
  remove_heading_workspace: { args: { workspaceId: string }; result: unknown };
  /** Folder display settings kept by the back end; `config` is the FolderConfig's JSON text. */
  list_folder_config_rows: { args: { workspaceId: string }; result: FolderConfigRow[] };
  get_folder_config_row: {
    args: { workspaceId: string; id: string };
    result: FolderConfigRow | null;
  };
  put_folder_config_row: { args: { workspaceId: string; row: FolderConfigRow }; result: null };
  delete_folder_config_row: { args: { workspaceId: string; id: string }; result: null };
  replace_folder_config_rows: {
    args: { workspaceId: string; rows: FolderConfigRow[] };
    result: null;
  };
  move_folder_config_rows: {
    args: { workspaceId: string; oldId: string; newId: string };
    result: null;
  };
  /** The `config.json` files below a folder: [folder id, FolderConfig] pairs. */
  scan_folder_configs: { args: { basePath: string }; result: [string, unknown][] };
  /** Deletes the workspace's folder configurations, inbox sequence and inline rewrites. */
  clear_workspace_state: { args: { workspaceId: string }; result: null };
  /** Deletes the workspace's semantic-search data. */
  clear_workspace_embeddings: { args: { workspaceId: string }; result: null };
  /** The AI back end's chat and ask records; `op` names the operation. */
  chat_history: {
    args: { request: { op: string; workspaceId: string } & Record<string, unknown> };
    result: unknown;
  };
}

export interface FolderConfigRow {
  id: string;
  config: string;
}

/** The host services this interface calls, as "plugin:<service>|<command>". */
export interface Plugins {
  'window|show': { args: Record<string, never>; result: null };
  'window|start_dragging': { args: Record<string, never>; result: null };
  'window|set_focus': { args: Record<string, never>; result: null };
  'window|minimize': { args: Record<string, never>; result: null };
  'window|toggle_maximize': { args: Record<string, never>; result: null };
  /** Asks to close: the host raises `window://close-requested` first. */
  'window|close': { args: Record<string, never>; result: null };
  'window|is_focused': { args: Record<string, never>; result: boolean };
  'window|is_fullscreen': { args: Record<string, never>; result: boolean };
  'window|is_maximized': { args: Record<string, never>; result: boolean };
  'window|is_always_on_top': { args: Record<string, never>; result: boolean };
  'window|set_always_on_top': { args: { value: boolean }; result: null };
  /** The page's answer to `window://close-requested`. */
  'window|answer_close_request': { args: { requestId: number; allow: boolean }; result: null };
  'clipboard-manager|read_text': { args: Record<string, never>; result: string };
  'clipboard-manager|write_text': { args: { text: string }; result: null };
  'process|exit': { args: { code: number }; result: null };
  'opener|open_url': { args: { url: string }; result: null };
  'global-shortcut|register': { args: { shortcut: string }; result: null };
  'global-shortcut|unregister': { args: { shortcut: string }; result: null };
}

/** Everything `invoke` can call: the back end's commands and the host services. */
export type Invokable = Commands & {
  [K in keyof Plugins as `plugin:${K}`]: Plugins[K];
};

/** The events this interface listens to, with the payloads their senders promise. */
export interface Events {
  /** To one window: it is about to close; answer with `window|answer_close_request`. */
  'window://close-requested': { requestId?: number } | null;
  'window://focus': null;
  'window://blur': null;
  'window://resize': { width: number; height: number };
  /** From any window's menus; checked by the receiver. */
  'menu-action': unknown;
  'tray-menu-action': unknown;
  /** To the window that registered the shortcut. */
  'global-shortcut://pressed': { shortcut?: string; state?: string } | null;
  /** To the main window: files are waiting in the opened-files queue. */
  'vellaris://opened-files': unknown;
  /** To the window that shows the workspace: open this note. */
  'vellaris://open-workspace-file': unknown;
  'vellaris://workspace-changed': unknown;
  'vellaris-cross-window-file-saved': unknown;
  /** From the AI back end: a workspace's chat or ask records changed. */
  'vellaris:chat-history-changed': { workspaceId?: unknown; kind?: unknown } | null;
  /** The back end's double-Ctrl gesture (the quick-capture issue handles it). */
  'double-modifier-quick-capture': unknown;
}
