// The note picker, the folder picker and the "Save to note" popover, which the
// inbox, the editor commands, the search panel and the settings use.
import { format } from 'date-fns';
import { useCallback, useMemo, useState } from 'react';

import {
  DAY_FORMAT,
  dailyNoteId,
  formatDay,
  parseWeek,
  readWholeDate,
  useToday,
  weekStartOf,
  weeklyNoteId,
} from '@/lib/dates';
import { dbKeys, useDbQuery } from '@/lib/db';
import type { FileRecord, WorkspaceDatabase } from '@/lib/db';
import { createNoteByName, createNoteWithContent, withoutMd } from '@/lib/files';
import { notice } from '@/lib/notices';
import { useAppSelector } from '@/lib/store/hooks';
import { selectCurrentWorkspace, workspaceSetting } from '@/lib/store/selectors';
import { INVALID_NAME, isInvalidName } from '@/lib/tree/names';
import { SearchablePicker } from './SearchablePicker';
import type { PickerItem } from './match';

export const NOTE_PICKER_LIMIT = 15;
const FOLDER_PICKER_LIMIT = 200;

const readFiles = (db: WorkspaceDatabase) => db.file.toArray();

function useFileRows(): FileRecord[] {
  const ws = useAppSelector(selectCurrentWorkspace)?.uuid ?? '';
  return useDbQuery(dbKeys.allFiles(ws), readFiles, { enabled: Boolean(ws) }).data ?? [];
}

const parentOf = (id: string) => (id.includes('/') ? id.slice(0, id.lastIndexOf('/')) : '');

interface NoteItem extends PickerItem {
  /** A daily or weekly note the query named, made when picked while missing. */
  dated?: boolean;
}

export interface NotePickerProps {
  title: string;
  /** Offer the daily or weekly note a typed date or week names. */
  allowDates?: boolean;
  /** A note not to offer (the one being moved from, say). */
  exclude?: string;
  onPick(noteId: string): void;
  onClose(): void;
}

export function NotePicker({ title, allowDates, exclude, onPick, onClose }: NotePickerProps) {
  const rows = useFileRows();
  const record = useAppSelector(selectCurrentWorkspace);
  const weekStartsOn = weekStartOf(workspaceSetting(record, 'interface', 'weekStartsOn', 1));
  const dateFormat = workspaceSetting<unknown>(record, 'interface', 'dateFormat', undefined);
  const today = useToday();
  const notes = useMemo<NoteItem[]>(
    () =>
      rows
        .filter((row) => row.file_type !== 'directory' && row.id.endsWith('.md'))
        .filter((row) => row.id !== exclude)
        .map((row) => ({
          key: row.id,
          label: withoutMd(row.name),
          detail: parentOf(row.id) || undefined,
          searchText: `${row.id} ${row.name}`,
        })),
    [rows, exclude],
  );
  const existing = useMemo(() => new Set(rows.map((row) => row.id)), [rows]);

  const fromQuery = useCallback(
    (query: string) => {
      if (!allowDates || query.trim() === '') return {};
      const made: NoteItem[] = [];
      const aliases: string[] = [];
      const week = parseWeek(query, today, weekStartsOn);
      if (week) {
        const id = weeklyNoteId(week);
        made.push({
          key: id,
          label: `Week ${week.week}, ${week.year}`,
          detail: id,
          searchText: id,
          dated: true,
        });
      }
      const day = readWholeDate(query, today);
      if (day) {
        const id = dailyNoteId(day);
        aliases.push(format(day, DAY_FORMAT));
        made.push({
          key: id,
          label: formatDay(day, dateFormat),
          detail: id,
          searchText: id,
          dated: true,
        });
      }
      return { fromQuery: made.filter((item) => item.key !== exclude), aliases };
    },
    [allowDates, today, weekStartsOn, dateFormat, exclude],
  );

  const pick = (item: NoteItem) => {
    if (!item.dated || existing.has(item.key)) {
      onPick(item.key);
      return;
    }
    void createNoteByName(item.key).then((outcome) => {
      if (outcome.ok) onPick(outcome.value[0].id);
      else notice.error(outcome.error);
    });
  };

  return (
    <SearchablePicker<NoteItem>
      title={title}
      placeholder="Search notes..."
      emptyText="No notes available"
      noMatchText="No matching notes found"
      items={notes}
      limit={NOTE_PICKER_LIMIT}
      fromQuery={fromQuery}
      onPick={pick}
      onClose={onClose}
    />
  );
}

/** The root (searchable as "root") first, then the folders by id. */
export function folderItems(rows: readonly FileRecord[]): PickerItem[] {
  const folders = rows
    .filter((row) => row.file_type === 'directory')
    .map((row) => row.id)
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return [
    { key: '', label: '/', searchText: 'root' },
    ...folders.map((id) => ({ key: id, label: id, searchText: id })),
  ];
}

export interface FolderPickerProps {
  title: string;
  /** The folder id, "" for the root. */
  onPick(folderId: string): void;
  onClose(): void;
}

export function FolderPicker({ title, onPick, onClose }: FolderPickerProps) {
  const rows = useFileRows();
  const items = useMemo(() => folderItems(rows), [rows]);
  return (
    <SearchablePicker
      title={title}
      placeholder="Search folders..."
      emptyText="No folders available"
      noMatchText="No matching folders found"
      items={items}
      limit={FOLDER_PICKER_LIMIT}
      onPick={(item) => onPick(item.key)}
      onClose={onClose}
    />
  );
}

/** "Note " and today's UTC date as year-month-day. */
export const defaultNoteName = (now: Date = new Date()): string =>
  `Note ${now.toISOString().slice(0, 10)}`;

/** The note id a name and folder save to: a trailing `.md` dropped, one added. */
export function savedNoteId(folder: string, name: string): string {
  const stem = name.trim().replace(/\.md$/i, '');
  return folder ? `${folder}/${stem}.md` : `${stem}.md`;
}

export interface SaveToNoteProps {
  /** The note's whole text. */
  content: string;
  /** The notice's title when saved; "Saved as note" unless given. */
  savedTitle?: string;
  openNote(noteId: string): void;
  onClose(): void;
  /** The name offered first; "Note <date>" unless given. */
  defaultName?: string;
  /** Called with the new note's id once it is written. */
  onSaved?(noteId: string): void;
}

export function SaveToNotePopover({
  content,
  savedTitle,
  openNote,
  onClose,
  defaultName,
  onSaved,
}: SaveToNoteProps) {
  const [name, setName] = useState(() => defaultName ?? defaultNoteName());
  const [folder, setFolder] = useState('');
  const [choosing, setChoosing] = useState(false);
  const [saving, setSaving] = useState(false);
  const stem = name.trim().replace(/\.md$/i, '');
  const invalid = stem !== '' && isInvalidName(stem);

  const save = async () => {
    if (stem === '' || invalid || saving) return;
    setSaving(true);
    const outcome = await createNoteWithContent(savedNoteId(folder, stem), content);
    setSaving(false);
    if (!outcome.ok) {
      notice.error('Failed to save note', { description: outcome.error });
      return;
    }
    const id = outcome.value[0].id;
    notice.success(savedTitle ?? 'Saved as note', {
      description: stem,
      action: { label: 'Open note', run: () => openNote(id) },
    });
    onSaved?.(id);
    onClose();
  };

  return (
    <div
      role="dialog"
      aria-label="Save to note"
      className="flex w-80 flex-col gap-2 rounded-md border border-line bg-surface p-3 text-sm shadow-lg"
      onKeyDown={(event) => {
        if (event.key === 'Escape' && !choosing) onClose();
      }}
    >
      <label className="flex flex-col gap-1 text-xs text-fg-muted">
        Name
        <input
          autoFocus
          value={name}
          onChange={(event) => setName(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') void save();
          }}
          className="rounded border border-line bg-transparent px-2 py-1 text-sm text-fg outline-none"
        />
      </label>
      {invalid ? <p className="text-xs text-danger">{INVALID_NAME}</p> : null}
      <button
        type="button"
        aria-label="Folder"
        className="rounded border border-line px-2 py-1 text-left text-fg"
        onClick={() => setChoosing(!choosing)}
      >
        {folder || '/'}
      </button>
      {choosing ? (
        <FolderPicker
          title="Folder"
          onPick={(id) => {
            setFolder(id);
            setChoosing(false);
          }}
          onClose={() => setChoosing(false)}
        />
      ) : null}
      <div className="flex justify-end gap-2">
        <button
          type="button"
          className="rounded px-2 py-1 hover:bg-surface-hover"
          onClick={onClose}
        >
          Cancel
        </button>
        <button
          type="button"
          disabled={stem === '' || invalid || saving}
          className="rounded bg-accent px-2 py-1 text-white disabled:opacity-50"
          onClick={() => void save()}
        >
          Save
        </button>
      </div>
    </div>
  );
}
