// What a window's path says about the window: its workspace and its kind.

const WORKSPACE_ROUTE = /^\/workspace\/([^/]+)(?:\/|$)/;
const NOTE_POPOUT = /^\/popout\/workspace\/([^/]+)\/note(?:\/|$)/;
const QUICK_CAPTURE_POPOUT = /^\/popout\/workspace\/([^/]+)\/quick-capture(?:\/|$)/;
const EXTERNAL_DOCUMENT = /^\/popout\/external\/([^/]+)(?:\/|$)/;
const NOTES_ROUTE = /^\/workspace\/[^/]+\/notes(?:\/|$)/;

function captured(pattern: RegExp, path: string): string | null {
  const match = pattern.exec(path);
  if (!match?.[1]) return null;
  try {
    return decodeURIComponent(match[1]);
  } catch {
    return match[1];
  }
}

export function isCreateRoute(path: string): boolean {
  return path === '/workspace/create' || path.startsWith('/workspace/create/');
}

export const isNotePopout = (path: string): boolean => NOTE_POPOUT.test(path);
export const isQuickCapturePopout = (path: string): boolean => QUICK_CAPTURE_POPOUT.test(path);
export const isExternalDocument = (path: string): boolean => EXTERNAL_DOCUMENT.test(path);
export const isNotesRoute = (path: string): boolean => NOTES_ROUTE.test(path);
export const isWorkspaceRoute = (path: string): boolean => WORKSPACE_ROUTE.test(path);

export function isPopoutRoute(path: string): boolean {
  return isNotePopout(path) || isQuickCapturePopout(path) || isExternalDocument(path);
}

/** The workspace the path names, or null (the create route names none). */
export function workspaceUuidOfPath(path: string): string | null {
  if (isCreateRoute(path)) return null;
  return (
    captured(QUICK_CAPTURE_POPOUT, path) ??
    captured(NOTE_POPOUT, path) ??
    captured(WORKSPACE_ROUTE, path)
  );
}

export function notesRouteOf(uuid: string): string {
  return `/workspace/${encodeURIComponent(uuid)}/notes`;
}

/**
 * Where a window on `path` goes to show a tab it just opened for workspace
 * `uuid`: its notes page, or null when it is there already or is a popout.
 */
export function notesRouteToShowTab(path: string, uuid: string): string | null {
  if (!uuid || isNotesRoute(path) || isPopoutRoute(path)) return null;
  return notesRouteOf(uuid);
}
