import { useParams, useSearch } from '@tanstack/react-router';
import { useEffect } from 'react';

import { currentWindow, invoke } from '@/host';
import { useAppSelector } from '@/lib/store/hooks';

import { DocumentTitleBar } from '../chrome/WindowChrome';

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
      <DocumentTitleBar />
      <div className="flex-1 overflow-auto" id="note-popout-scroll">
        {body ? <div className="flex h-full items-center justify-center">{body}</div> : null}
      </div>
    </div>
  );
}
