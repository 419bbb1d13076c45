import * as Tooltip from '@radix-ui/react-tooltip';
import { PanelRight } from 'lucide-react';
import { useEffect } from 'react';

import { UPDATE_SIDEBAR } from '@/lib/store/actions';
import { useAppDispatch, useAppSelector } from '@/lib/store/hooks';

/** The title bar's button that shows or hides the meta sidebar (Ctrl+/). */
export function MetaToggle() {
  const dispatch = useAppDispatch();
  const open = useAppSelector((state) => state.config.sidebars.meta?.isOpen ?? false);
  const label = open ? 'Hide Meta' : 'Show Meta';

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (
        event.ctrlKey &&
        !event.shiftKey &&
        !event.altKey &&
        !event.metaKey &&
        event.code === 'Slash'
      ) {
        event.preventDefault();
        dispatch(UPDATE_SIDEBAR({ type: 'meta', isOpen: !open }));
      }
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, [dispatch, open]);

  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>
        <button
          type="button"
          aria-label={label}
          aria-pressed={open}
          className="flex size-7 items-center justify-center rounded text-fg-muted hover:bg-surface-hover"
          onClick={() => dispatch(UPDATE_SIDEBAR({ type: 'meta', isOpen: !open }))}
        >
          <PanelRight size={16} />
        </button>
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content
          side="bottom"
          sideOffset={4}
          className="z-50 flex gap-2 rounded bg-surface-raised px-2 py-1 text-xs text-fg shadow"
        >
          {label}
          <kbd className="text-fg-muted">Ctrl+/</kbd>
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}
