import { useVirtualizer } from '@tanstack/react-virtual';
import { useMemo, useRef, useState } from 'react';

import { Icon, useIconSets } from './Icon';
import { DEFAULT_ICON_COLOR, ICON_COLORS, resolveIconColor } from './iconColors';

export interface IconChoice {
  /** Null once the icon was removed. */
  icon: string | null;
  iconColor: string;
}

const PER_ROW = 10;
const CELL = 32;

export interface IconColorPickerProps {
  icon?: string | null;
  iconColor?: string | null;
  /** Receives every choice; the opener stores it. */
  onChange(choice: IconChoice): void;
}

/** The icon and colour picker of folders, views and note types. */
export function IconColorPicker({ icon, iconColor, onChange }: IconColorPickerProps) {
  const sets = useIconSets();
  const [search, setSearch] = useState('');
  const color = iconColor ?? DEFAULT_ICON_COLOR;
  const theme = document.documentElement.getAttribute('data-theme');

  const names = useMemo(() => {
    if (!sets) return [];
    const query = search.trim().toLowerCase();
    return query ? sets.ICON_NAMES.filter((n) => n.toLowerCase().includes(query)) : sets.ICON_NAMES;
  }, [sets, search]);

  const scroller = useRef<HTMLDivElement>(null);
  const rows = useVirtualizer({
    count: Math.ceil(names.length / PER_ROW),
    getScrollElement: () => scroller.current,
    estimateSize: () => CELL,
    overscan: 4,
  });

  const randomIcon = () => {
    if (!sets) return;
    const all = sets.ICON_NAMES;
    onChange({ icon: all[Math.floor(Math.random() * all.length)] ?? null, iconColor: color });
  };

  return (
    <div className="flex w-[340px] flex-col gap-2 p-2" data-testid="icon-color-picker">
      <div className="grid grid-cols-10 gap-1" role="group" aria-label="Icon colour">
        {ICON_COLORS.map((swatch) => (
          <button
            key={swatch.name}
            type="button"
            title={swatch.label}
            aria-label={swatch.label}
            aria-pressed={swatch.name === color}
            data-color={swatch.name}
            className="h-6 w-6 rounded-full border border-black/10 aria-pressed:ring-2"
            style={{ backgroundColor: resolveIconColor(swatch.name, theme) }}
            onClick={() => onChange({ icon: icon ?? null, iconColor: swatch.name })}
          />
        ))}
      </div>
      <input
        type="search"
        className="rounded border px-2 py-1 text-sm"
        placeholder="Search icons..."
        value={search}
        onChange={(event) => setSearch(event.target.value)}
      />
      <div className="flex gap-2 text-sm">
        <button type="button" className="rounded border px-2 py-1" onClick={randomIcon}>
          Random icon
        </button>
        <button
          type="button"
          className="rounded border px-2 py-1"
          onClick={() => onChange({ icon: null, iconColor: color })}
        >
          Remove icon
        </button>
      </div>
      <div
        ref={scroller}
        className="h-[240px] overflow-auto"
        role="listbox"
        aria-label="Icons"
        data-testid="icon-grid"
      >
        <div style={{ height: rows.getTotalSize(), position: 'relative' }}>
          {rows.getVirtualItems().map((row) => (
            <div
              key={row.key}
              className="absolute left-0 grid w-full grid-cols-10"
              style={{ top: row.start, height: CELL }}
            >
              {names.slice(row.index * PER_ROW, row.index * PER_ROW + PER_ROW).map((name) => (
                <button
                  key={name}
                  type="button"
                  role="option"
                  aria-selected={name === icon}
                  title={name}
                  data-icon-name={name}
                  className="flex h-8 w-8 items-center justify-center rounded hover:bg-black/5"
                  onClick={() => onChange({ icon: name, iconColor: color })}
                >
                  <Icon name={name} color={color} size={18} />
                </button>
              ))}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
