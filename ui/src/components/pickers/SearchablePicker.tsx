// A titled search field over a list: Up and Down move, Enter picks, Escape
// closes. Picks in the first moments after opening are ignored, so the key or
// click that opened the picker does not also pick.
import { useEffect, useMemo, useState } from 'react';
import type React from 'react';

import { pickItems } from './match';
import type { PickOptions, PickerItem } from './match';

export const PICK_GUARD_MS = 150;

export interface SearchablePickerProps<T extends PickerItem> {
  title: string;
  placeholder: string;
  items: readonly T[];
  /** Shown when there are no items at all. */
  emptyText: string;
  /** Shown when the query matches none. */
  noMatchText: string;
  limit: number;
  /** Items and aliases the query itself brings. */
  fromQuery?(query: string): Pick<PickOptions<T>, 'aliases' | 'fromQuery'>;
  onPick(item: T): void;
  onClose(): void;
}

export function SearchablePicker<T extends PickerItem>(props: SearchablePickerProps<T>) {
  const { items, limit, fromQuery, onPick, onClose } = props;
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const [ready, setReady] = useState(false);
  useEffect(() => {
    const timer = window.setTimeout(() => setReady(true), PICK_GUARD_MS);
    return () => window.clearTimeout(timer);
  }, []);
  const listed = useMemo(
    () => pickItems(items, query, { limit, ...fromQuery?.(query) }),
    [items, query, limit, fromQuery],
  );
  useEffect(() => setActive(0), [query]);

  const pick = (item: T | undefined) => {
    if (!item || !ready) return;
    onPick(item);
  };

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key === 'ArrowDown') {
      event.preventDefault();
      setActive((index) => Math.min(index + 1, listed.length - 1));
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      setActive((index) => Math.max(index - 1, 0));
    } else if (event.key === 'Enter') {
      event.preventDefault();
      pick(listed[active]);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      onClose();
    }
  };

  const empty = items.length === 0 && listed.length === 0;
  return (
    <div
      role="dialog"
      aria-label={props.title}
      data-ready={ready || undefined}
      className="flex w-80 flex-col rounded-md border border-line bg-surface text-sm shadow-lg"
      onKeyDown={onKeyDown}
    >
      <div className="px-3 pt-2 text-xs font-semibold text-fg-muted">{props.title}</div>
      <input
        autoFocus
        value={query}
        placeholder={props.placeholder}
        aria-label={props.placeholder}
        onChange={(event) => setQuery(event.target.value)}
        className="mx-2 my-1.5 rounded border border-line bg-transparent px-2 py-1 text-fg outline-none"
      />
      <ul role="listbox" aria-label={props.title} className="max-h-72 overflow-auto pb-1">
        {listed.map((item, index) => (
          <li
            key={item.key}
            role="option"
            aria-selected={index === active}
            className={`cursor-pointer px-3 py-1 ${index === active ? 'bg-surface-hover' : ''}`}
            onMouseEnter={() => setActive(index)}
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => pick(item)}
          >
            <div className="truncate text-fg">{item.label}</div>
            {item.detail ? (
              <div className="truncate text-xs text-fg-muted">{item.detail}</div>
            ) : null}
          </li>
        ))}
        {listed.length === 0 ? (
          <li className="px-3 py-1 text-fg-muted">{empty ? props.emptyText : props.noMatchText}</li>
        ) : null}
      </ul>
    </div>
  );
}
