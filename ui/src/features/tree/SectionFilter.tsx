import { useEffect, useRef } from 'react';

/** The filter field under a sidebar section's header; Escape empties and closes it. */
export function SectionFilter({
  label,
  value,
  onChange,
  onClose,
}: {
  /** What is filtered, as in "Filter notes". */
  label: string;
  value: string;
  onChange: (value: string) => void;
  onClose: () => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  return (
    <div className="px-3 pb-1.5">
      <input
        ref={input}
        value={value}
        placeholder={`${label}...`}
        aria-label={label}
        className="w-full rounded border border-line bg-surface px-2 py-1 text-sm outline-none focus:border-accent"
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Escape') {
            onChange('');
            onClose();
          }
        }}
      />
    </div>
  );
}
