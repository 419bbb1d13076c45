// The window-local events of saves and outside changes (DOM events on the
// window, never leaving it).

export const EXTERNAL_FILE_UPDATE = 'vellaris-external-file-update';
export const FILE_INTERNAL_SAVE = 'vellaris-file-internal-save';
export const FILE_CHANGED = 'vellaris-file-changed';

export interface ExternalFileUpdate {
  fileId: string;
  markdown: string;
}

export interface FileInternalSave {
  fileId: string;
  modified: number;
  sourceMarkdown?: string;
  markdown?: string;
}

function raise(name: string, detail: unknown): void {
  if (typeof window === 'undefined') return;
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

/** A note's text changed outside its editors: open editors take `markdown`. */
export const raiseExternalFileUpdate = (detail: ExternalFileUpdate) =>
  raise(EXTERNAL_FILE_UPDATE, detail);

export const raiseFileInternalSave = (detail: FileInternalSave) =>
  raise(FILE_INTERNAL_SAVE, detail);

export const raiseFileChanged = (fileId: string) => raise(FILE_CHANGED, { fileId });
