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
  read_external_document: { args: { sessionId: string }; result: ExternalDocument };
  save_external_document: {
    args: { sessionId: string; markdown: string; expectedVersion: string; force: boolean };
    result: { status: 'saved' | 'conflict'; document: ExternalDocument };
  };
  watch_external_document: { args: { sessionId: string }; result: null };
  unwatch_external_document: { args: { sessionId: string }; result: null };
  reveal_external_document: { args: { sessionId: string }; result: null };
  external_document_exists: { args: { sessionId: string }; result: boolean };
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
  // The file service's commands: notes and folders made, moved, renamed,
  // copied, deleted, imported, read and saved.
  create_untitled: {
    args: { path: string; baseDir: string; fileName?: string };
    result: EntryAndTimestamps;
  };
  create_template: { args: { path: string }; result: EntryAndTimestamps };
  create_new_folder: { args: { path: string; baseDir: string }; result: EntryAndTimestamps };
  create_folder_with_path: { args: { id: string; baseDir: string }; result: EntryAndTimestamps };
  create_predefined_note: { args: { id: string; baseDir: string }; result: EntryAndTimestamps };
  create_note_with_content: {
    args: { id: string; baseDir: string; markdown: string; customExtensions: string[] };
    result: [FileEntry, FileTimestamps, NoteContent, { frontmatter: string | null }];
  };
  rename_file: { args: { id: string; newId: string; baseDir: string }; result: FileEntry };
  rename_folder: {
    args: { id: string; newId: string; baseDir: string };
    result: EntryAndTimestamps;
  };
  move_file: {
    args: { source: string; target: string; baseDir: string };
    result: EntryAndTimestamps;
  };
  move_folder: {
    args: { source: string; target: string; baseDir: string };
    result: EntryAndTimestamps;
  };
  duplicate_file: { args: { id: string; baseDir: string }; result: EntryAndTimestamps };
  duplicate_folder: {
    args: { id: string; baseDir: string };
    result: [FileEntry[], FileTimestamps[]];
  };
  delete_file: {
    args: { path: string; id: string; baseDir: string; expectedContent?: string };
    result: null;
  };
  delete_folder: {
    args: { path: string; id: string; baseDir: string; requireEmpty: boolean };
    result: null;
  };
  import_file_to_workspace: {
    args: { filePath: string; workspacePath: string };
    result: FileEntry;
  };
  import_media_to_workspace: {
    args: { filePath: string; workspacePath: string };
    result: FileEntry;
  };
  /** Writes the bytes into `.files` under a free name. */
  store_file_to_workspace: {
    args: { name: string; file: number[]; path: string; extension: string };
    result: FileEntry;
  };
  /** Writes the bytes into `.attachments` under a free name. */
  store_image_to_workspace: {
    args: { name: string; image: number[]; path: string; extension: string };
    result: FileEntry;
  };
  copy_markdown_file_to_workspace: {
    args: {
      targetDir: string;
      fileContent: number[];
      fileName: string;
      baseDir: string;
      customExtensions: string[];
    };
    result: [FileEntry, FileTimestamps, NoteContent, { frontmatter: string | null }];
  };
  /** The indexed raw frontmatter of every note of the workspace. */
  get_indexed_frontmatter: {
    args: { workspaceId: string; rootDir: string };
    result: { id: string; data: string }[];
  };
  read_and_extract: {
    args: { id: string; baseDir: string; customExtensions: string[] };
    result: [NoteContent, { frontmatter: string | null }, FileTimestamps];
  };
  /** Null when the note does not exist. */
  note_file_fingerprint: {
    args: { id: string; baseDir: string };
    result: { modified: number; modified_nanos: number; size: number } | null;
  };
  save_and_extract: {
    args: {
      baseDir: string;
      id: string;
      markdown: string;
      customExtensions: string[];
      expectedCurrentContent?: string;
    };
    result: [SavedContent, { frontmatter: string | null }, FileTimestamps];
  };
  /** A page's title, description, image and address for a link card. */
  fetch_url_metadata: {
    args: { url: string };
    result: { title: string; description: string | null; image: string | null; url: string | null };
  };
  rewrite_wikilink_references: {
    args: { content: string; oldLink: string; newLink: string };
    result: string;
  };
  fetch_references: {
    args: {
      targetId: string;
      workspaceRoot: string;
      title: string;
      options: { includeLinked: boolean; includeMentions: boolean };
    };
    result: { linked: { sourceId: string }[]; mentions: { sourceId: string }[] };
  };
  text_search: {
    args: {
      rootDir: string;
      query: string;
      caseSensitive: boolean;
      matchWhole: boolean;
      useRegex: boolean;
    };
    result: { id: string; category: string; total: number }[];
  };
  show_in_folder: { args: { path: string }; result: null };
  /** Whether `name` exists in the folder `path` (absolute). */
  check_file_exists: { args: { path: string; name: string }; result: boolean };
  // Deep links: the window a link without a workspace belongs to, the hand-over
  // to another window, and the plain file reads a link's text may come from.
  deep_link_ambient_target_window: { args: Record<string, never>; result: string };
  forward_deep_link_to_window: { args: { windowLabel: string; url: string }; result: null };
  /** Any text file by its absolute path; a folder answers zeros and empty texts. */
  read_file: {
    args: { path: string };
    result: { size: number; modified: number; created: number; content: string; name: string };
  };
  /** A file split into its frontmatter (null without one) and its body. */
  read_file_contents_async: { args: { path: string }; result: [string | null, string] };
  /** The indexed headings of one note (its path relative to the workspace). */
  get_indexed_note_headings: {
    args: { workspaceId: string; workspacePath: string; notePath: string };
    result: { ordinal: number; text: string; level: number; anchor: string }[];
  };
  /** A folder's `config.json`; null when it has none. */
  get_folder_config: { args: { folderPath: string }; result: unknown };
  set_folder_config: { args: { folderPath: string; config: unknown }; result: null };
  delete_folder_config: { args: { folderPath: string }; result: null };
  /** The workspace's `.vellarisignore` as it stands; "" when there is none. */
  read_vellaris_ignore: { args: { workspacePath: string }; result: string };
  write_vellaris_ignore: { args: { workspacePath: string; contents: string }; result: null };
  /** The non-Markdown files the tree shows with "show all file types". */
  list_display_tree_files: {
    args: { workspacePath: string };
    result: { id: string; name: string; extension: string | null }[];
  };
  /** Copies a note or folder into another workspace; answers the copy's path. */
  copy_entity_to_workspace: {
    args: { sourcePath: string; targetWorkspacePath: string };
    result: string;
  };
  // The workspace synchronisation: the folder watcher, the folder's state and
  // the listings that bring the database in line with the disk.
  check_workspace_exists: { args: { path: string }; result: boolean };
  check_naked_path_file_exists: { args: { path: string }; result: boolean };
  /** The newest modification time below the workspace folder, Unix ms. */
  get_workspace_dir_mtime: { args: { workspacePath: string }; result: number };
  start_workspace_watcher: {
    args: { workspacePath: string; ignoreDotFolders: boolean };
    result: null;
  };
  stop_workspace_watcher: { args: Record<string, never>; result: null };
  set_workspace_watcher_focus: { args: { focused: boolean }; result: null };
  list_files_flat: {
    args: {
      dir: string;
      ignoredDir: string[];
      allowedExtensions: string[];
      baseDir: string;
      recursive: boolean;
      ignoreDotFolders: boolean;
    };
    result: [FileEntry[], FileTimestamps[]];
  };
  get_table_file_meta_async: {
    args: { path: string; baseDir: string };
    result: EntryAndTimestamps;
  };
  /** Per listed note: [metadata, frontmatter {id, data (the YAML text)}, timestamps, statistics]. */
  process_markdown_files: {
    args: { fileIds: string[]; directory: string; customExtensions: string[] };
    result: [BatchMetadata[], { id: string; data: string }[], FileTimestamps[], unknown[]];
  };
  /** The workspace's AI slash commands, `.vellaris/ai/slash_commands.json`. */
  ensure_slash_commands_file: { args: { workspacePath: string }; result: null };
  read_slash_commands: { args: { workspacePath: string }; result: SlashCommandsData };
  write_slash_commands: {
    args: { workspacePath: string; commands: SlashCommandsData };
    result: null;
  };
}

export interface SlashCommand {
  id: string;
  name: string;
  prompt: string;
}

export interface SlashCommandsData {
  commands: SlashCommand[];
}

/** One note's metadata in a batch extraction. */
export interface BatchMetadata {
  id: string;
  linked: string[];
  tags: string[];
  tasks: unknown;
  file_type: string;
  category: string;
  type: string;
  content?: string;
}

/** One change of a watcher batch; paths are relative to the workspace, with "/". */
export interface WorkspaceChange {
  kind: 'create' | 'modify' | 'remove' | 'rename' | 'reconcile' | string;
  path: string;
  category: string;
  old_path?: string;
}

/** A file or folder as the back end lists it. */
export interface FileEntry {
  id: string;
  name: string;
  file_type: string;
  category: string;
}

export interface FileTimestamps {
  id: string;
  modified: number;
  modified_nanos: number;
  size: number;
  created: number;
}

export type EntryAndTimestamps = [FileEntry, FileTimestamps];

/** A note's extraction: its body (without the frontmatter block) and what it holds. */
export interface NoteContent {
  links: string[];
  tasks: unknown;
  tags: string[];
  category: string;
  markdown?: string;
  name?: string;
  content_stats?: unknown;
}

/** A file outside every workspace as its window edits it; `version` changes with every write. */
export interface ExternalDocument {
  sessionId: string;
  name: string;
  parentName: string;
  markdown: string;
  version: string;
}

/** What a save wrote, with the headings it renamed ([old, new] heading texts). */
export interface SavedContent extends NoteContent {
  markdown: string;
  name: string;
  renamed_headings: [string, string][];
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
  /** Closes without asking the page. */
  'window|destroy': { args: Record<string, never>; result: null };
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
  /** The links the application was started with, or null. */
  'deep-link|get_current': { args: Record<string, never>; result: string[] | null };
  'http|fetch': {
    args: { method: string; url: string; headers: [string, string][] };
    result: number;
  };
  'http|fetch_send': { args: { rid: number }; result: { status: number; url: string } };
  'http|fetch_read_body': { args: { rid: number }; result: { data: string; done: boolean } };
  'http|fetch_cancel': { args: { rid: number }; result: null };
  'opener|open_path': { args: { path: string }; result: null };
  'global-shortcut|register': { args: { shortcut: string }; result: null };
  'global-shortcut|unregister': { args: { shortcut: string }; result: null };
  /** The system save dialog: the chosen path, or null when cancelled. */
  'dialog|save': {
    args: {
      title?: string;
      defaultPath?: string;
      filters?: { name: string; extensions: string[] }[];
    };
    result: string | null;
  };
  'fs|write_text_file': { args: { path: string; data: string }; result: null };
  /** `data` is the bytes in base64. */
  'fs|write_file': { args: { path: string; data: string }; result: null };
  /** The system open dialog: the chosen path (or paths), null when cancelled. */
  'dialog|open': {
    args: {
      title?: string;
      filters?: { name: string; extensions: string[] }[];
      multiple?: boolean;
      directory?: boolean;
    };
    result: string | string[] | null;
  };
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
  /** An external document's folder changed: {sessionId}, checked by the receiver. */
  'vellaris://external-document-changed': unknown;
  /** To every window: the links the operating system handed over. */
  'deep-link://new-url': unknown;
  /** To one window: a link another window passed on. */
  'vellaris://deep-link-forward': unknown;
  /** A watcher batch: {events: WorkspaceChange[]}, checked by the receiver. */
  'vellaris://workspace-changed': unknown;
  'vellaris-cross-window-file-saved': unknown;
  /** Notes whose indexed frontmatter changed: {workspaceId, ids}; no ids means all. */
  'indexed-frontmatter-changed': unknown;
  /** From the AI back end: a workspace's chat or ask records changed. */
  'vellaris:chat-history-changed': { workspaceId?: unknown; kind?: unknown } | null;
  /** The back end's double-Ctrl gesture (the quick-capture issue handles it). */
  'double-modifier-quick-capture': unknown;
}
