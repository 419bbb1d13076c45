import { useLocation, useNavigate } from '@tanstack/react-router';
import { useEffect, useMemo, useRef } from 'react';

import { currentWindow, emitTo, invoke, useHostEvent, windowLabel } from '@/host';
import { notice } from '@/lib/notices';
import { notesRouteOf } from '@/lib/routes';
import { isRecord } from '@/lib/storage';
import { useAppSelector } from '@/lib/store/hooks';

import { actionSlots } from '../chrome/actionSlots';

/**
 * Steps that other parts of the interface carry out: the note's cached
 * content (content synchronisation fills it in), the tab (through the panes'
 * create-or-activate operation) and the notice shown to the person.
 */
export const openedFileSteps = {
  replaceCachedContent: (_workspaceUuid: string, _fileId: string, _markdown: string) => {},
  openNoteTab: (workspaceUuid: string, fileId: string, options: { forceCreate: true }) => {
    actionSlots
      .openTab?.(workspaceUuid, { fileId, contentType: 'file', ...options })
      .catch(() => undefined);
  },
  showError: (message: string) => {
    notice.error(message);
  },
};

export const OPENED_FILES_POLL_MS = 2000;
export const REQUEST_MEMORY_MS = 10_000;

export interface OpenWorkspaceFile {
  workspaceUuid: string;
  fileId: string;
  requestId?: string;
  markdown?: string;
}

/** Reads `vellaris://open-workspace-file`; answers null for what names no workspace or note. */
export function parseOpenWorkspaceFile(payload: unknown): OpenWorkspaceFile | null {
  if (!isRecord(payload)) return null;
  const { workspaceUuid, fileId, requestId, markdown } = payload;
  if (typeof workspaceUuid !== 'string' || !workspaceUuid) return null;
  if (typeof fileId !== 'string' || !fileId) return null;
  return {
    workspaceUuid,
    fileId,
    ...(typeof requestId === 'string' ? { requestId } : {}),
    ...(typeof markdown === 'string' ? { markdown } : {}),
  };
}

/** Request ids seen in the last ten seconds: a repeated hand-over opens nothing more. */
export class SeenRequests {
  private readonly seen = new Map<string, number>();

  /** True the first time an id comes within the memory; ids-less requests always pass. */
  accept(requestId: string | undefined, now: number): boolean {
    for (const [id, at] of this.seen) if (now - at >= REQUEST_MEMORY_MS) this.seen.delete(id);
    if (requestId === undefined) return true;
    if (this.seen.has(requestId)) return false;
    this.seen.set(requestId, now);
    return true;
  }
}

/** The host's own text of a failure, without the error's class name. */
function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function newRequestId(): string {
  return globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${Math.random()}`;
}

/**
 * Takes the queue of handed-over files once: a note of a workspace opens in
 * the window that shows it (asked of the back end, which may answer this
 * one), any other file in an external-document window. A file that fails is
 * reported and the main window comes forward; the others still open.
 */
export async function openHandedOverFiles(
  workspaces: { uuid: string; path: string }[],
): Promise<void> {
  let urls: string[];
  try {
    urls = [...new Set(await invoke('take_opened_file_urls', {}))];
  } catch {
    return; // The queue is read again at the next notice, focus or tick.
  }
  for (const fileUrl of urls) {
    try {
      const found = await invoke('classify_opened_file', { fileUrl, workspaces });
      if (!found) {
        await invoke('open_external_document_window', { fileUrl });
        continue;
      }
      const answer = await invoke('switch_workspace_or_focus_existing', {
        workspaceUuid: found.workspaceUuid,
      });
      await emitTo(answer.window_label, 'vellaris://open-workspace-file', {
        workspaceUuid: found.workspaceUuid,
        fileId: found.fileId,
        requestId: newRequestId(),
      });
    } catch (error) {
      openedFileSteps.showError(`Could not open document: ${errorText(error)}`);
      await currentWindow.show().catch(() => undefined);
      await currentWindow.setFocus().catch(() => undefined);
    }
  }
}

/**
 * The main window takes the files the operating system handed over: on the
 * host's notice, on focus, every 2 s and at mount, one drain at a time. A
 * note of a workspace opens in the window that shows it; any other file in
 * an external-document window.
 */
export function useOpenedFiles(): void {
  const main = windowLabel() === 'main';
  const workspaces = useAppSelector((state) => state.config.workspaces);
  const known = useRef(workspaces);
  known.current = workspaces;
  const draining = useRef(false);

  const drain = useMemo(
    () => async () => {
      if (draining.current) return;
      draining.current = true;
      try {
        await openHandedOverFiles(
          Object.values(known.current).map(({ uuid, path }) => ({ uuid, path })),
        );
      } finally {
        draining.current = false;
      }
    },
    [],
  );

  useEffect(() => {
    if (!main) return undefined;
    void drain();
    const timer = setInterval(() => void drain(), OPENED_FILES_POLL_MS);
    return () => clearInterval(timer);
  }, [main, drain]);
  useHostEvent('vellaris://opened-files', () => void drain(), main);
  useHostEvent('window://focus', () => void drain(), main);
}

/**
 * Every window opens the notes it is asked to: a hand-over from the main
 * window (`vellaris://open-workspace-file`) or the notes route's `finderFile`
 * parameter, which the external-document page uses.
 */
export function useOpenWorkspaceFileReceiver(): void {
  const navigate = useNavigate();
  const current = useAppSelector((state) => state.config.lastUsedWorkspace);
  const seen = useRef(new SeenRequests());

  const open = (request: OpenWorkspaceFile) => {
    if (request.markdown !== undefined) {
      openedFileSteps.replaceCachedContent(request.workspaceUuid, request.fileId, request.markdown);
    }
    navigate({ to: notesRouteOf(request.workspaceUuid) }).catch(() => undefined);
    openedFileSteps.openNoteTab(request.workspaceUuid, request.fileId, { forceCreate: true });
    void currentWindow
      .show()
      .then(() => currentWindow.setFocus())
      .catch(() => undefined);
  };

  useHostEvent('vellaris://open-workspace-file', (payload) => {
    const request = parseOpenWorkspaceFile(payload);
    if (request && seen.current.accept(request.requestId, Date.now())) open(request);
  });

  const location = useLocation();
  const finderFile = (location.search as Record<string, unknown>).finderFile;
  const handledFinder = useRef(new Set<string>());
  useEffect(() => {
    if (typeof finderFile !== 'string' || !finderFile || !current) return;
    if (location.pathname !== notesRouteOf(current)) return;
    const key = `${current}\n${finderFile}`;
    if (handledFinder.current.has(key)) return;
    handledFinder.current.add(key);
    openedFileSteps.openNoteTab(current, finderFile, { forceCreate: true });
    navigate({ to: location.pathname, replace: true }).catch(() => undefined);
  }, [finderFile, current, location.pathname, navigate]);
}
