import { useSyncExternalStore } from 'react';

import { currentNotices, dismissNotice, subscribeNotices } from '@/lib/notices';
import type { Notice } from '@/lib/notices';

const TONE: Record<Notice['tone'], string> = {
  success: 'border-l-emerald-500',
  info: 'border-l-sky-500',
  error: 'border-l-red-500',
};

/** The window's notices, newest last, at the bottom right. */
export function Notices() {
  const notices = useSyncExternalStore(subscribeNotices, currentNotices);
  if (notices.length === 0) return null;
  return (
    <ol
      aria-label="Notifications"
      className="pointer-events-none fixed right-4 bottom-4 z-50 flex w-80 flex-col gap-2"
    >
      {notices.map((notice) => (
        <li
          key={notice.id}
          role={notice.tone === 'error' ? 'alert' : 'status'}
          className={`pointer-events-auto rounded-md border border-l-4 border-line bg-surface-raised p-3 text-sm text-fg shadow-lg ${TONE[notice.tone]}`}
        >
          <div className="font-medium">{notice.title}</div>
          {notice.description ? <div className="mt-1 opacity-80">{notice.description}</div> : null}
          {notice.action ? (
            <button
              type="button"
              className="mt-2 rounded border border-line px-2 py-1 text-xs"
              onClick={() => {
                notice.action?.run();
                dismissNotice(notice.id);
              }}
            >
              {notice.action.label}
            </button>
          ) : null}
        </li>
      ))}
    </ol>
  );
}
