// The calendar's own pieces: the day and week cells the grid renders through
// a context, the context menu and the preview card.
import { format } from 'date-fns';
import { createContext, useContext, useEffect, useRef } from 'react';
import type { DayContentProps, WeekNumberProps } from 'react-day-picker';

import { DAY_FORMAT, dailyNoteId, weekOf, weeklyNoteId } from '@/lib/dates';
import type { WeekName, WeekStart } from '@/lib/dates';

/** A day or a week of the calendar, as one note. */
export type CalendarTarget = { kind: 'daily'; date: Date } | { kind: 'weekly'; week: WeekName };

export const targetId = (target: CalendarTarget): string =>
  target.kind === 'daily' ? dailyNoteId(target.date) : weeklyNoteId(target.week);

export const targetTitle = (target: CalendarTarget): string =>
  target.kind === 'daily'
    ? format(target.date, DAY_FORMAT)
    : `${target.week.year}-W${target.week.week}`;

export interface CellContext {
  weekStartsOn: WeekStart;
  hasDay(date: Date): boolean;
  hasWeek(week: WeekName): boolean;
  openTarget(target: CalendarTarget): void;
  dragTarget(event: React.DragEvent, target: CalendarTarget): void;
  endDrag(): void;
}

export const Cells = createContext<CellContext | null>(null);

function useCells(): CellContext {
  const cells = useContext(Cells);
  if (!cells) throw new Error('calendar cells outside the calendar');
  return cells;
}

/** The number of a day, with its note's mark; the element names the day for menus and previews. */
export function DayCell({ date }: DayContentProps) {
  const cells = useCells();
  const marked = cells.hasDay(date);
  return (
    <span
      data-day={format(date, DAY_FORMAT)}
      data-has-note={marked || undefined}
      draggable
      onDragStart={(event) => cells.dragTarget(event, { kind: 'daily', date })}
      onDragEnd={cells.endDrag}
      className="relative flex size-full items-center justify-center"
    >
      {date.getDate()}
      {marked ? (
        <span
          aria-hidden="true"
          className="absolute bottom-0.5 left-1/2 size-1 -translate-x-1/2 rounded-full bg-accent"
        />
      ) : null}
    </span>
  );
}

/** The week-number column: a button opening the week's note. */
export function WeekCell({ dates }: WeekNumberProps) {
  const cells = useCells();
  const first = dates[0];
  if (!first) return null;
  const week = weekOf(first, cells.weekStartsOn);
  const marked = cells.hasWeek(week);
  return (
    <button
      type="button"
      data-week={`${week.year}-W${week.week}`}
      data-has-note={marked || undefined}
      aria-label={`Week ${week.week}`}
      draggable
      onDragStart={(event) => cells.dragTarget(event, { kind: 'weekly', week })}
      onDragEnd={cells.endDrag}
      onClick={() => cells.openTarget({ kind: 'weekly', week })}
      className={`h-7 w-7 rounded text-[11px] text-fg-muted hover:bg-surface-hover ${
        marked ? 'font-semibold text-accent underline' : ''
      }`}
    >
      {week.week}
    </button>
  );
}

export interface MenuItem {
  label: string;
  run(): void;
}

/** A small menu at the pointer; Escape or a click elsewhere closes it. */
export function CalendarMenu({
  x,
  y,
  items,
  onClose,
}: {
  x: number;
  y: number;
  items: MenuItem[];
  onClose(): void;
}) {
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    root.current?.querySelector('button')?.focus();
    const away = (event: MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) onClose();
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('mousedown', away);
    window.addEventListener('keydown', escape);
    return () => {
      window.removeEventListener('mousedown', away);
      window.removeEventListener('keydown', escape);
    };
  }, [onClose]);
  return (
    <div
      ref={root}
      role="menu"
      style={{ left: x, top: y }}
      className="fixed z-50 min-w-44 rounded-md border border-line bg-surface py-1 text-sm shadow-lg"
    >
      {items.map((item) => (
        <button
          key={item.label}
          type="button"
          role="menuitem"
          className="block w-full px-3 py-1 text-left text-fg hover:bg-surface-hover focus:bg-surface-hover focus:outline-none"
          onClick={() => {
            onClose();
            item.run();
          }}
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}

export interface PreviewData {
  x: number;
  y: number;
  title: string;
  rows: [string, string][];
}

const shown = (value: unknown): string =>
  typeof value === 'string' ? value : (JSON.stringify(value) ?? '');

export const previewRows = (data: Record<string, unknown> | undefined): [string, string][] =>
  Object.entries(data ?? {}).map(([key, value]) => [key, shown(value)]);

export function PreviewCard({ preview }: { preview: PreviewData }) {
  return (
    <div
      role="tooltip"
      data-testid="calendar-preview"
      style={{ left: preview.x, top: preview.y }}
      className="pointer-events-none fixed z-50 max-w-64 rounded-md border border-line bg-surface p-2 text-xs shadow-lg"
    >
      <div className="mb-1 font-semibold text-fg">{preview.title}</div>
      {preview.rows.map(([key, value]) => (
        <div key={key} className="flex gap-2">
          <span className="text-fg-muted">{key}</span>
          <span className="truncate text-fg">{value}</span>
        </div>
      ))}
    </div>
  );
}
