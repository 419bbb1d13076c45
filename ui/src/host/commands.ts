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
}
