import { useEffect, useRef, useState } from 'react';

import { deleteEntity, isFolder, lastSegment } from '@/lib/files';
import { HIDE_DELETE_ENTITY_DIALOG } from '@/lib/store/commandActions';
import { useAppDispatch, useAppSelector } from '@/lib/store/hooks';

import { deleteDialogTexts } from './deleteTexts';
import type { DeletedKind } from './deleteTexts';

const CLOSED = { open: false, isTemplate: false } as const;

/** The confirmation before a note, template or folder is deleted. */
export function DeleteEntityDialog() {
  const dialog = useAppSelector((state) => state.noteCommands?.deleteEntityDialog ?? CLOSED);
  const dispatch = useAppDispatch();
  const [kind, setKind] = useState<DeletedKind | null>(null);
  const [busy, setBusy] = useState(false);
  const confirmRef = useRef<HTMLButtonElement>(null);
  const fileId = dialog.open ? dialog.fileId : undefined;

  useEffect(() => {
    setKind(null);
    if (!fileId) return undefined;
    let cancelled = false;
    isFolder(fileId)
      .catch(() => false)
      .then((folder) => {
        if (!cancelled) setKind(folder ? 'folder' : dialog.isTemplate ? 'template' : 'note');
      });
    return () => {
      cancelled = true;
    };
  }, [fileId, dialog.isTemplate]);

  useEffect(() => {
    if (kind) confirmRef.current?.focus();
  }, [kind]);

  if (!fileId || !kind) return null;
  const close = () => dispatch(HIDE_DELETE_ENTITY_DIALOG());
  const confirm = () => {
    setBusy(true);
    close();
    deleteEntity(fileId).finally(() => setBusy(false));
  };
  const { title, description } = deleteDialogTexts(lastSegment(fileId), kind);
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/40"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) close();
      }}
    >
      <div
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="delete-entity-title"
        aria-describedby="delete-entity-description"
        className="w-[420px] max-w-[90vw] rounded-lg bg-surface p-5 text-fg shadow-xl"
        onKeyDown={(event) => {
          if (event.key === 'Escape') close();
        }}
      >
        <h2 id="delete-entity-title" className="text-base font-semibold">
          {title}
        </h2>
        <p id="delete-entity-description" className="mt-2 text-sm opacity-80">
          {description}
        </p>
        <div className="mt-5 flex justify-end gap-2">
          <button type="button" className="rounded px-3 py-1.5 text-sm" onClick={close}>
            Cancel
          </button>
          <button
            ref={confirmRef}
            type="button"
            disabled={busy}
            className="rounded bg-red-600 px-3 py-1.5 text-sm text-white"
            onClick={confirm}
          >
            Yes, Delete
          </button>
        </div>
      </div>
    </div>
  );
}
