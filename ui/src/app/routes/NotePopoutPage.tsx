import { useParams, useSearch } from '@tanstack/react-router';
import { useEffect } from 'react';

import { NoteView } from '@/features/editor';
import { currentWindow, invoke } from '@/host';
import { useAppSelector } from '@/lib/store/hooks';

import { DocumentTitleBar } from '../chrome/WindowChrome';
import { MetaToggle } from './MetaToggle';

/** The window's only note view; tab ids of the panes are never this. */
const POPOUT_TAB = 0;

const TITLE_DELAY_MS = 300;

function fileNameOf(fileId: string): string {
  return fileId.split('/').pop()?.replace(/\.md$/, '') ?? fileId;
}

/** A single note in its own window; the editor itself comes with the note editor. */
export default function NotePopoutPage() {
  const { uuid } = useParams({ strict: false }) as { uuid?: string };
  const search = useSearch({ strict: false }) as Record<string, unknown>;
  const file = typeof search.file === 'string' ? search.file : '';
  const current = useAppSelector((state) => state.config.lastUsedWorkspace);
  const name = file ? fileNameOf(file) : '';

  useEffect(() => {
    const title = name ? `${name} — Vellaris` : 'Vellaris';
    const timer = setTimeout(() => {
      invoke('set_window_title_safe', { title }).catch(() => undefined);
    }, TITLE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [name]);

  useEffect(() => {
    const close = (event: KeyboardEvent) => {
      if (event.ctrlKey && !event.shiftKey && !event.altKey && event.key.toLowerCase() === 'w') {
        event.preventDefault();
        currentWindow.close().catch(() => undefined);
      }
    };
    document.addEventListener('keydown', close, true);
    return () => document.removeEventListener('keydown', close, true);
  }, []);

  let body: string | null = null;
  if (!uuid) body = 'Missing workspace';
  else if (current !== uuid) body = 'Loading…';
  else if (!file) body = 'No note specified';
  return (
    <div className="flex h-full flex-col">
      <DocumentTitleBar>{body ? null : <MetaToggle />}</DocumentTitleBar>
      <div className="min-h-0 flex-1">
        {body ? (
          <div className="flex h-full items-center justify-center">{body}</div>
        ) : (
          <NoteView
            key={file}
            tabId={POPOUT_TAB}
            noteId={file}
            editorId="note-popout-editor"
            scrollId="note-popout-scroll"
            focused
          />
        )}
      </div>
    </div>
  );
}
