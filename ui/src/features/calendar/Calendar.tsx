// The sidebar calendar: a month grid of daily notes with a week-number column
// for weekly notes, or, collapsed, one row with today's week.
import 'react-day-picker/dist/style.css';

import {
  addDays,
  addMonths,
  addYears,
  format,
  isSameDay,
  isSameMonth,
  isSameWeek,
  startOfMonth,
  startOfWeek,
} from 'date-fns';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type React from 'react';
import { DayPicker } from 'react-day-picker';

import { invoke } from '@/host';
import {
  DAY_FORMAT,
  dayOfDailyId,
  daysOfWeek,
  weekOf,
  weekOfWeeklyId,
  weeklyNoteId,
  useToday,
} from '@/lib/dates';
import { absolutePath, requestDelete } from '@/lib/files';
import { frontmatterCache, isHiddenKey } from '@/lib/frontmatter';
import { errorText } from '@/lib/files/workspace';
import { hasMainModifier, keyText } from '@/lib/keys';
import { notice } from '@/lib/notices';
import {
  endPaneDrag,
  startPaneDrag,
  useFocusedTab,
  useSidebarFocusRequest,
  useSplitPaneActions,
} from '@/lib/panes';
import { useAppDispatch, useAppSelector } from '@/lib/store/hooks';
import { selectCurrentWorkspace } from '@/lib/store/selectors';

import { useCalendarNotes } from './model/calendarNotes';
import { calendarSettings, setCalendarCollapsed } from './model/calendarSettings';
import {
  CalendarMenu,
  Cells,
  DayCell,
  PreviewCard,
  WeekCell,
  previewRows,
  targetId,
  targetTitle,
} from './parts';
import type { CalendarTarget, CellContext, MenuItem, PreviewData } from './parts';

export const HIGHLIGHT_CALENDAR_EVENT = 'highlight-calendar';
/** Asks the command palette for its "Go to Date" page. */
export const GO_TO_DATE_EVENT = 'vellaris:go-to-date';

const MONTHS = Array.from({ length: 12 }, (_, index) => format(new Date(2000, index, 1), 'MMM'));
const PREVIEW_DELAY_MS = 500;
const HIGHLIGHT_MS = 2000;

const HELP_ROWS: [string, string][] = [
  [keyText(['⌘⇧E']), 'Focus Calendar'],
  ['← → ↑ ↓', 'Navigate'],
  ['W', 'Toggle Week Mode'],
  ['Space / Enter', 'Select Focused Date'],
  [keyText(['⌘⌫']), 'Delete Note'],
  ['Hover', 'Preview Note'],
];

const GRID_STYLE = {
  '--rdp-cell-size': '30px',
  '--rdp-accent-color': 'var(--color-accent)',
  '--rdp-background-color': 'var(--color-surface-hover)',
} as React.CSSProperties;

const iconButton = 'rounded px-1 py-0.5 text-xs text-fg-muted hover:bg-surface-hover hover:text-fg';

/** The target a cell element names, read from its data attributes. */
function targetOfElement(
  element: Element | null,
  weekStartsOn: CellContext['weekStartsOn'],
): CalendarTarget | null {
  const cell = element?.closest('[data-day],[data-week]');
  if (!cell) return null;
  const day = cell.getAttribute('data-day');
  if (day) {
    const date = dayOfDailyId(`Daily/${day}.md`);
    return date ? { kind: 'daily', date } : null;
  }
  const week = weekOfWeeklyId(`Daily/Weekly/${cell.getAttribute('data-week')}.md`, weekStartsOn);
  return week ? { kind: 'weekly', week } : null;
}

export function Calendar() {
  const record = useAppSelector(selectCurrentWorkspace);
  const dispatch = useAppDispatch();
  const settings = calendarSettings(record);
  const { weekStartsOn } = settings;
  const ws = record?.uuid ?? null;
  const today = useToday();
  const notes = useCalendarNotes(ws);
  const panes = useSplitPaneActions();
  const focusedTab = useFocusedTab(ws);

  const [month, setMonth] = useState(() => startOfMonth(today));
  const [weekMode, setWeekMode] = useState(false);
  const [focusedDay, setFocusedDay] = useState<Date | null>(null);
  const [focusTarget, setFocusTarget] = useState<Date | null>(null);
  const [yearPicker, setYearPicker] = useState(false);
  const [help, setHelp] = useState(false);
  const [highlight, setHighlight] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number; items: MenuItem[] } | null>(null);
  const [preview, setPreview] = useState<PreviewData | null>(null);
  const root = useRef<HTMLElement>(null);
  const previewTimer = useRef<number | undefined>(undefined);
  const hovered = useRef<string | null>(null);

  // What the focused tab shows: a day, a week or neither.
  const tabFile = focusedTab?.fileId ?? null;
  const tabDay = useMemo(() => (tabFile ? dayOfDailyId(tabFile) : null), [tabFile]);
  const tabWeek = useMemo(
    () => (tabFile ? weekOfWeeklyId(tabFile, weekStartsOn) : null),
    [tabFile, weekStartsOn],
  );
  useEffect(() => {
    if (tabDay) {
      setMonth(startOfMonth(tabDay));
      setWeekMode(false);
    } else if (tabWeek) {
      setMonth(startOfMonth(addDays(tabWeek.start, 3)));
      setWeekMode(true);
    }
  }, [tabDay, tabWeek]);
  const selected = useMemo(
    () => (tabDay ? [tabDay] : tabWeek ? daysOfWeek(tabWeek.start) : []),
    [tabDay, tabWeek],
  );

  const exists = useCallback(
    (target: CalendarTarget) =>
      target.kind === 'daily'
        ? notes.days.has(format(target.date, DAY_FORMAT))
        : notes.weeks.has(weeklyNoteId(target.week)),
    [notes],
  );

  const openTarget = useCallback(
    (target: CalendarTarget) => {
      panes
        .createOrActivateTab({
          fileId: targetId(target),
          category: target.kind,
          title: targetTitle(target),
          forceCreate: true,
        })
        .catch((error: unknown) => notice.error(errorText(error)));
    },
    [panes],
  );

  const cells = useMemo<CellContext>(
    () => ({
      weekStartsOn,
      hasDay: (date) => notes.days.has(format(date, DAY_FORMAT)),
      hasWeek: (week) => notes.weeks.has(weeklyNoteId(week)),
      openTarget,
      dragTarget: (event, target) => {
        if (!ws) return;
        startPaneDrag(event.dataTransfer, {
          type: 'sidebar',
          workspaceId: ws,
          content: { contentType: 'file', fileId: targetId(target), title: targetTitle(target) },
        });
      },
      endDrag: endPaneDrag,
    }),
    [weekStartsOn, notes, openTarget, ws],
  );

  // The window asks to point the calendar out.
  useEffect(() => {
    let timer: number | undefined;
    const show = () => {
      setHighlight(true);
      window.clearTimeout(timer);
      timer = window.setTimeout(() => setHighlight(false), HIGHLIGHT_MS);
    };
    window.addEventListener(HIGHLIGHT_CALENDAR_EVENT, show);
    return () => {
      window.removeEventListener(HIGHLIGHT_CALENDAR_EVENT, show);
      window.clearTimeout(timer);
    };
  }, []);

  // A day asked to take the keyboard focus gets it once it is on screen.
  useEffect(() => {
    if (!focusTarget) return;
    const button = root.current?.querySelector<HTMLElement>('.vel-focus-target');
    if (button) {
      button.focus();
      setFocusTarget(null);
    }
  }, [focusTarget, month]);

  useEffect(() => () => window.clearTimeout(previewTimer.current), []);

  const deleteTarget = (target: CalendarTarget) => {
    if (exists(target)) void requestDelete(targetId(target));
  };

  const menuItems = (target: CalendarTarget): MenuItem[] => {
    const items: MenuItem[] = [{ label: 'Open in New Tab', run: () => openTarget(target) }];
    if (!exists(target) || !record?.path) return items;
    const path = absolutePath(record.path, targetId(target));
    const failed = (error: unknown) => notice.error(errorText(error));
    return [
      ...items,
      {
        label: 'Open in default app',
        run: () => void invoke('plugin:opener|open_path', { path }).catch(failed),
      },
      {
        label: 'Reveal in File System',
        run: () => void invoke('show_in_folder', { path }).catch(failed),
      },
      {
        label: target.kind === 'daily' ? 'Delete Daily Note' : 'Delete Weekly Note',
        run: () => deleteTarget(target),
      },
    ];
  };

  const onContextMenu = (event: React.MouseEvent) => {
    const target = targetOfElement(event.target as Element, weekStartsOn);
    if (!target) return;
    event.preventDefault();
    setMenu({ x: event.clientX, y: event.clientY, items: menuItems(target) });
  };

  const onMouseOver = (event: React.MouseEvent) => {
    const target = targetOfElement(event.target as Element, weekStartsOn);
    const id = target && exists(target) ? targetId(target) : null;
    if (id === hovered.current) return;
    hovered.current = id;
    window.clearTimeout(previewTimer.current);
    setPreview(null);
    if (!id || !ws || !target) return;
    const box = (event.target as Element).getBoundingClientRect();
    previewTimer.current = window.setTimeout(() => {
      if (hovered.current !== id) return;
      const data = frontmatterCache.parsedOf(id) ?? undefined;
      setPreview({
        x: box.right + 8,
        y: box.top,
        title: targetTitle(target),
        rows: previewRows(
          data && Object.fromEntries(Object.entries(data).filter(([key]) => !isHiddenKey(key))),
        ),
      });
    }, PREVIEW_DELAY_MS);
  };
  const onMouseLeave = () => {
    hovered.current = null;
    window.clearTimeout(previewTimer.current);
    setPreview(null);
  };

  // Keys of the grid; Tab is left to the browser.
  const onKeyDownCapture = (event: React.KeyboardEvent) => {
    const cell = (event.target as Element).closest('.rdp-day');
    if (!cell || !focusedDay) return;
    const stop = () => {
      event.preventDefault();
      event.stopPropagation();
    };
    const focusedWeek: CalendarTarget = { kind: 'weekly', week: weekOf(focusedDay, weekStartsOn) };
    const focused: CalendarTarget = weekMode ? focusedWeek : { kind: 'daily', date: focusedDay };
    if ((event.key === 'ArrowLeft' || event.key === 'ArrowRight') && weekMode) {
      stop();
    } else if ((event.key === 'w' || event.key === 'W') && !event.ctrlKey && !event.metaKey) {
      stop();
      if (!weekMode) setFocusTarget(startOfWeek(focusedDay, { weekStartsOn }));
      setWeekMode(!weekMode);
    } else if (event.key === 'Enter' || event.key === ' ') {
      stop();
      openTarget(focused);
    } else if (event.key === 'Backspace' && hasMainModifier(event)) {
      stop();
      deleteTarget(focused);
    }
  };

  const goToday = () => {
    setMonth(startOfMonth(today));
    setWeekMode(false);
    setFocusTarget(today);
    openTarget({ kind: 'daily', date: today });
  };
  const todayShown = selected.some((day) => isSameDay(day, today)) && isSameMonth(month, today);

  // Without a daily or weekly note in focus the calendar keeps to its one-row
  // form, leaving the sidebar's height to the lists; "Expand Calendar" opens
  // the grid until another tab takes the focus.
  const tabKey = focusedTab ? `${focusedTab.id}\n${tabFile ?? ''}` : '';
  const [expandedFor, setExpandedFor] = useState<string | null>(null);
  const compact = !tabDay && !tabWeek && expandedFor !== tabKey;
  const collapse = (collapsed: boolean) => {
    setExpandedFor(collapsed ? null : tabKey);
    if (record && collapsed !== settings.calendarCollapsed) {
      dispatch(setCalendarCollapsed(record, collapsed));
    }
  };

  // Ctrl+Shift+E: the focused tab's day or week, else today, takes the focus.
  const rowForm = settings.calendarCollapsed || compact;
  useSidebarFocusRequest('calendar', () => {
    const wanted = tabDay ?? tabWeek?.start ?? today;
    const target = rowForm && !isSameWeek(wanted, today, { weekStartsOn }) ? today : wanted;
    if (!rowForm) setMonth(startOfMonth(target));
    setFocusTarget(target);
  });

  const outline = highlight ? 'outline-2 outline-accent' : '';
  if (!record) return null;

  if (rowForm) {
    const week = weekOf(today, weekStartsOn);
    return (
      <Cells.Provider value={cells}>
        <section
          ref={root}
          aria-label="Calendar"
          data-testid="calendar"
          data-sidebar-list="calendar"
          data-collapsed={settings.calendarCollapsed || undefined}
          data-compact={(!settings.calendarCollapsed && compact) || undefined}
          className={`flex items-center gap-0.5 border-t border-line px-2 py-1 ${outline}`}
          onContextMenu={onContextMenu}
          onMouseOver={onMouseOver}
          onMouseLeave={onMouseLeave}
          onKeyDown={(event) => {
            // Ctrl+Backspace asks to delete the focused day's or week's note here too.
            if (event.key !== 'Backspace' || !hasMainModifier(event)) return;
            const target = targetOfElement(
              (event.target as Element).querySelector('[data-day]') ?? (event.target as Element),
              weekStartsOn,
            );
            if (!target) return;
            event.preventDefault();
            deleteTarget(target);
          }}
        >
          <WeekCell number={week.week} dates={daysOfWeek(week.start)} />
          {daysOfWeek(week.start).map((date) => (
            <button
              key={date.getTime()}
              type="button"
              aria-label={format(date, 'EEEE, MMMM d')}
              onClick={() => openTarget({ kind: 'daily', date })}
              className={`h-7 w-7 rounded text-xs hover:bg-surface-hover ${
                isSameDay(date, today) ? 'font-bold text-accent' : 'text-fg'
              } ${focusTarget && isSameDay(date, focusTarget) ? 'vel-focus-target' : ''}`}
            >
              <DayCell date={date} displayMonth={month} activeModifiers={{}} />
            </button>
          ))}
          <button
            type="button"
            aria-label="Expand Calendar"
            title="Expand Calendar"
            className={`ml-auto ${iconButton}`}
            onClick={() => collapse(false)}
          >
            ▴
          </button>
          {menu ? <CalendarMenu {...menu} onClose={() => setMenu(null)} /> : null}
          {preview ? <PreviewCard preview={preview} /> : null}
        </section>
      </Cells.Provider>
    );
  }

  return (
    <Cells.Provider value={cells}>
      <section
        ref={root}
        aria-label="Calendar"
        data-testid="calendar"
        data-sidebar-list="calendar"
        data-week-mode={weekMode || undefined}
        className={`relative border-t border-line px-2 py-1 text-fg ${outline}`}
        onContextMenu={onContextMenu}
        onMouseOver={onMouseOver}
        onMouseLeave={onMouseLeave}
        onKeyDownCapture={onKeyDownCapture}
        onKeyUpCapture={(event) => {
          // Space would click the day on release; the key-down already acted.
          if (event.key === ' ' && (event.target as Element).closest('.rdp-day'))
            event.preventDefault();
        }}
      >
        <header className="flex items-center gap-0.5">
          <button
            type="button"
            className="mr-auto rounded px-1 text-sm font-semibold whitespace-nowrap hover:bg-surface-hover"
            aria-expanded={yearPicker}
            onClick={() => setYearPicker(!yearPicker)}
          >
            {format(month, 'MMMM yyyy')}
          </button>
          <button
            type="button"
            aria-label="Previous Month"
            title="Previous Month"
            className={iconButton}
            onClick={() => setMonth(addMonths(month, -1))}
          >
            ‹
          </button>
          <button
            type="button"
            aria-label="Next Month"
            title="Next Month"
            className={iconButton}
            onClick={() => setMonth(addMonths(month, 1))}
          >
            ›
          </button>
          <button
            type="button"
            aria-label="Go to Date"
            title={`Go to Date ${keyText(['⌘D'])}`}
            className={iconButton}
            onClick={() => window.dispatchEvent(new Event(GO_TO_DATE_EVENT))}
          >
            ⌕
          </button>
          {todayShown ? null : (
            <button type="button" className={iconButton} onClick={goToday}>
              Today
            </button>
          )}
          <button
            type="button"
            aria-label="Useful Shortcuts & Tips"
            aria-expanded={help}
            className={iconButton}
            onClick={() => setHelp(!help)}
          >
            ?
          </button>
          <button
            type="button"
            aria-label="Collapse Calendar"
            title="Collapse Calendar"
            className={iconButton}
            onClick={() => collapse(true)}
          >
            ▾
          </button>
        </header>
        {yearPicker ? (
          <div className="my-1 rounded border border-line p-1 text-xs" data-testid="month-picker">
            <div className="mb-1 flex items-center justify-between">
              <button
                type="button"
                aria-label="Previous year"
                className={iconButton}
                onClick={() => setMonth(addYears(month, -1))}
              >
                ‹
              </button>
              <span className="font-semibold">{format(month, 'yyyy')}</span>
              <button
                type="button"
                aria-label="Next year"
                className={iconButton}
                onClick={() => setMonth(addYears(month, 1))}
              >
                ›
              </button>
            </div>
            <div className="grid grid-cols-4 gap-0.5">
              {MONTHS.map((name, index) => (
                <button
                  key={name}
                  type="button"
                  className={`rounded py-0.5 hover:bg-surface-hover ${
                    index === month.getMonth() ? 'bg-surface-hover font-semibold' : ''
                  }`}
                  onClick={() => {
                    setMonth(new Date(month.getFullYear(), index, 1));
                    setYearPicker(false);
                  }}
                >
                  {name}
                </button>
              ))}
            </div>
          </div>
        ) : null}
        {help ? (
          <div
            role="dialog"
            aria-label="Useful Shortcuts & Tips"
            className="my-1 rounded border border-line p-2 text-xs"
          >
            <div className="mb-1 font-semibold">Useful Shortcuts &amp; Tips</div>
            {HELP_ROWS.map(([keys, action]) => (
              <div key={action} className="flex justify-between gap-2">
                <span>{action}</span>
                <kbd className="text-fg-muted">{keys}</kbd>
              </div>
            ))}
          </div>
        ) : null}
        <DayPicker
          mode="multiple"
          selected={selected}
          onSelect={() => undefined}
          onDayClick={(date) => openTarget({ kind: 'daily', date })}
          onDayFocus={(date) => setFocusedDay(date)}
          month={month}
          onMonthChange={setMonth}
          today={today}
          weekStartsOn={weekStartsOn}
          firstWeekContainsDate={4}
          fixedWeeks
          showOutsideDays
          showWeekNumber
          modifiers={{
            hasNote: (date: Date) => notes.days.has(format(date, DAY_FORMAT)),
            focusTarget: focusTarget ?? [],
          }}
          modifiersClassNames={{
            hasNote: 'vel-has-note',
            focusTarget: 'vel-focus-target',
          }}
          modifiersStyles={{
            today: { color: 'var(--color-accent)', fontWeight: 700, outline: '1px solid' },
          }}
          components={{ Caption: () => null, DayContent: DayCell, WeekNumber: WeekCell }}
          className="vel-calendar m-0"
          style={GRID_STYLE}
        />
        {menu ? <CalendarMenu {...menu} onClose={() => setMenu(null)} /> : null}
        {preview ? <PreviewCard preview={preview} /> : null}
      </section>
    </Cells.Provider>
  );
}
