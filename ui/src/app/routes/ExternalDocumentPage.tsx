import { useParams } from '@tanstack/react-router';
import { useEffect, useMemo, useRef, useState } from 'react';

import { replaceContent, useNoteEditor } from '@/components/editor';
import { invoke, useHostEvent } from '@/host';
import { isRecord } from '@/lib/read';
import { CONTENT_UPDATE_META, getEditorMarkdown } from '@/lib/editor';
import { useCloseGuard } from '@/lib/lifecycle';
import { notice } from '@/lib/notices';
import { useAppSelector } from '@/lib/store/hooks';

import { DocumentTitleBar } from '../chrome/WindowChrome';
import { CLOSE_REFUSED } from '../store/closeRequests';
import { addToWorkspace, destroyWindow, workspaceChoices } from './externalDocument/addToWorkspace';
import type { WorkspaceChoice } from './externalDocument/addToWorkspace';
import { DocumentSession, POLL_MS } from './externalDocument/documentSession';
import type { SessionSnapshot } from './externalDocument/documentSession';

const FOCUS_DELAY_MS = 100;
const OPEN_FAILED = 'Could not open document';

const displayName = (name: string) => name.replace(/\.(md|markdown)$/i, '');

const buttonClass =
  'rounded border border-border px-2.5 py-1 text-sm hover:bg-hover disabled:cursor-default disabled:opacity-50';

function ConflictBar({ session }: { session: DocumentSession }) {
  return (
    <div
      role="alert"
      data-testid="external-conflict-bar"
      className="flex items-center gap-3 border-b border-border bg-amber-500/15 px-4 py-2 text-sm"
    >
      <span className="flex-1">
        This file changed in another app. Choose which version to keep.
      </span>
      <button type="button" className={buttonClass} onClick={() => session.reloadFromDisk()}>
        Reload from disk
      </button>
      <button
        type="button"
        className={buttonClass}
        onClick={() => {
          session.keepMyEdits().catch(() => undefined);
        }}
      >
        Keep my edits
      </button>
    </div>
  );
}

function WorkspaceMenu({
  choices,
  onChoose,
  onClose,
}: {
  choices: WorkspaceChoice[];
  onChoose: (choice: WorkspaceChoice) => void;
  onClose: () => void;
}) {
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const away = (event: PointerEvent) => {
      if (!panel.current?.contains(event.target as Node)) onClose();
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('pointerdown', away, true);
    document.addEventListener('keydown', escape);
    return () => {
      document.removeEventListener('pointerdown', away, true);
      document.removeEventListener('keydown', escape);
    };
  }, [onClose]);
  return (
    <div
      ref={panel}
      role="dialog"
      aria-label="Add to workspace"
      className="absolute right-0 top-full z-40 mt-1 w-64 rounded-md border border-border bg-surface p-1 shadow-lg"
    >
      <div className="px-2 py-1 text-xs font-medium text-fg-muted">Add to workspace</div>
      {choices.map((choice) => (
        <button
          key={choice.uuid}
          type="button"
          className="flex w-full items-center gap-2 rounded px-2 py-1.5 text-left text-sm hover:bg-hover"
          onClick={() => onChoose(choice)}
        >
          <span
            aria-hidden
            className="size-3 shrink-0 rounded-sm border"
            style={{ background: choice.avatar.background, borderColor: choice.avatar.border }}
          />
          <span className="truncate">{choice.name}</span>
        </button>
      ))}
    </div>
  );
}

function DocumentHeader({
  session,
  snapshot,
}: {
  session: DocumentSession;
  snapshot: SessionSnapshot;
}) {
  const records = useAppSelector((state) => state.workspace);
  const choices = useMemo(() => workspaceChoices(records), [records]);
  const [menuOpen, setMenuOpen] = useState(false);
  const [adding, setAdding] = useState(false);
  const document = snapshot.document;
  if (!document) return null;

  const add = async (choice: WorkspaceChoice) => {
    setMenuOpen(false);
    setAdding(true);
    try {
      if (!(await session.save())) return;
      await addToWorkspace(choice, document.name, session.fileText());
      notice.success(`Added to ${choice.name}`);
      session.dispose();
      await destroyWindow();
    } catch {
      notice.error(`Could not add document to ${choice.name}`);
    } finally {
      setAdding(false);
    }
  };

  return (
    <div className="flex h-11 shrink-0 items-center gap-2 border-b border-border px-4">
      <div className="min-w-0 flex-1 truncate text-sm" data-window-drag>
        <span className="text-fg-muted" data-testid="external-parent">
          {document.parentName || '/'}
        </span>
        <span className="px-1.5 text-fg-muted">/</span>
        <span data-testid="external-name">{displayName(document.name)}</span>
      </div>
      <button
        type="button"
        className={buttonClass}
        onClick={() => {
          invoke('reveal_external_document', { sessionId: session.sessionId }).catch(() =>
            notice.error('Could not reveal document in Finder'),
          );
        }}
      >
        Reveal
      </button>
      <div className="relative">
        <button
          type="button"
          className={buttonClass}
          aria-haspopup="dialog"
          aria-expanded={menuOpen}
          disabled={adding || snapshot.conflict !== null || choices.length === 0}
          onClick={() => setMenuOpen((open) => !open)}
        >
          {adding ? 'Adding…' : 'Add to workspace'}
        </button>
        {menuOpen && !adding && snapshot.conflict === null ? (
          <WorkspaceMenu
            choices={choices}
            onChoose={(choice) => void add(choice)}
            onClose={() => setMenuOpen(false)}
          />
        ) : null}
      </div>
    </div>
  );
}

/** A Markdown file outside every workspace, edited in its own window. */
export default function ExternalDocumentPage() {
  const { session: sessionId = '' } = useParams({ strict: false }) as { session?: string };
  const [snapshot, setSnapshot] = useState<SessionSnapshot | null>(null);
  const [initial, setInitial] = useState<string | undefined>(undefined);
  const editorRef = useRef<ReturnType<typeof useNoteEditor>['editor']>(null);
  const [session, setSession] = useState<DocumentSession | null>(null);

  const handle = useNoteEditor({
    noteId: `external:${sessionId}`,
    editorId: `external-editor-${sessionId}`,
    markdown: initial,
    // Saves are the session's: it knows the file's version.
    onSave: () => Promise.resolve(),
    standalone: true,
  });
  const { editor } = handle;
  editorRef.current = handle.isContentApplied ? editor : null;

  // Load, then follow the file; the watcher stops when the page goes.
  useEffect(() => {
    const session = new DocumentSession(sessionId, {
      replace: ({ text }) => {
        // Shown at once once the editor holds the document; the prop keeps
        // an editor still applying its first text from taking an older one.
        const editor = editorRef.current;
        if (editor && !editor.isDestroyed) replaceContent(editor, text);
        setInitial(text);
      },
      changed: setSnapshot,
      saveFailed: (name) => notice.error(`Could not save ${name}`),
    });
    setSession(session);
    let left = false;
    let poll: ReturnType<typeof setInterval> | undefined;
    session.load().then(
      () => {
        if (left) return;
        invoke('watch_external_document', { sessionId }).catch(() => undefined);
        poll = setInterval(() => void session.refresh(), POLL_MS);
      },
      () => {
        if (left) return;
        notice.error(OPEN_FAILED);
        void destroyWindow();
      },
    );
    return () => {
      left = true;
      clearInterval(poll);
      session.dispose();
      invoke('unwatch_external_document', { sessionId }).catch(() => undefined);
    };
  }, [sessionId]);

  useHostEvent('vellaris://external-document-changed', (payload) => {
    if (isRecord(payload) && payload.sessionId === sessionId) void session?.refresh();
  });

  // The user's changes go to the session; loads carry the content-update mark.
  useEffect(() => {
    if (!editor || !session) return undefined;
    const onTransaction = ({
      transaction,
    }: {
      transaction: { docChanged: boolean; getMeta: (key: string) => unknown };
    }) => {
      if (!transaction.docChanged || transaction.getMeta(CONTENT_UPDATE_META)) return;
      session.edited(getEditorMarkdown(editor));
    };
    editor.on('transaction', onTransaction);
    return () => {
      editor.off('transaction', onTransaction);
    };
  }, [editor, session]);

  const ready = handle.isContentApplied;
  const focusedOnce = useRef(false);
  useEffect(() => {
    if (!ready || !editor || focusedOnce.current) return undefined;
    const timer = setTimeout(() => {
      focusedOnce.current = true;
      // A caret the user already placed stays where it is.
      if (!editor.isDestroyed && !editor.isFocused) editor.commands.focus('start');
    }, FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [ready, editor]);

  useEffect(() => {
    const save = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 's') {
        event.preventDefault();
        void session?.save();
      }
    };
    document.addEventListener('keydown', save, true);
    return () => document.removeEventListener('keydown', save, true);
  }, [session]);

  useCloseGuard(() => session?.closeRefusal() ?? null);
  useEffect(() => {
    const refused = (event: Event) => notice.error(String((event as CustomEvent).detail));
    window.addEventListener(CLOSE_REFUSED, refused);
    return () => window.removeEventListener(CLOSE_REFUSED, refused);
  }, []);

  const name = snapshot?.document ? displayName(snapshot.document.name) : '';
  useEffect(() => {
    if (!name) return;
    invoke('set_window_title_safe', { title: `${name} — Vellaris` }).catch(() => undefined);
  }, [name]);

  const loaded = Boolean(snapshot?.document);
  return (
    <div className="flex h-full flex-col" data-testid="external-document">
      <DocumentTitleBar />
      {session && snapshot && loaded ? (
        <DocumentHeader session={session} snapshot={snapshot} />
      ) : null}
      {session && snapshot?.conflict ? <ConflictBar session={session} /> : null}
      {loaded ? null : (
        <div className="flex flex-1 items-center justify-center text-fg-muted">Opening…</div>
      )}
      <div
        id={`external-scroll-${sessionId}`}
        data-testid="note-editor"
        data-content-applied={ready || undefined}
        data-save-state={snapshot?.state}
        data-dirty={snapshot?.dirty || undefined}
        hidden={!loaded}
        className="relative min-h-0 flex-1 overflow-auto"
      >
        <div ref={handle.mount} className="mx-auto max-w-3xl px-8 py-6" />
      </div>
    </div>
  );
}
