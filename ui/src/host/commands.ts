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
