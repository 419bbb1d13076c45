// Short notices at the bottom right of the window: success, info and error
// toasts, and a notice with a title, a description and one action. Any part
// of the interface raises them; the shell shows them.
import { NOTICE_MS } from './notices';

export type NoticeTone = 'success' | 'info' | 'error';

export interface NoticeAction {
  label: string;
  run: () => void;
}

export interface Notice {
  id: number;
  tone: NoticeTone;
  title: string;
  description?: string;
  action?: NoticeAction;
}

type Listener = (notices: readonly Notice[]) => void;

let shown: readonly Notice[] = [];
let nextId = 1;
const listeners = new Set<Listener>();
const timers = new Map<number, ReturnType<typeof setTimeout>>();

function publish(next: readonly Notice[]): void {
  shown = next;
  for (const listener of listeners) listener(shown);
}

export function dismissNotice(id: number): void {
  const timer = timers.get(id);
  if (timer !== undefined) clearTimeout(timer);
  timers.delete(id);
  if (shown.some((notice) => notice.id === id)) {
    publish(shown.filter((notice) => notice.id !== id));
  }
}

/** Shows a notice for `ms` (5 s unless given); answers its id. */
export function notify(notice: Omit<Notice, 'id'>, ms = NOTICE_MS): number {
  const id = nextId++;
  publish([...shown, { ...notice, id }]);
  timers.set(
    id,
    setTimeout(() => dismissNotice(id), ms),
  );
  return id;
}

export const toast = {
  success: (title: string) => notify({ tone: 'success', title }),
  info: (title: string) => notify({ tone: 'info', title }),
  error: (title: string) => notify({ tone: 'error', title }),
};

export function currentNotices(): readonly Notice[] {
  return shown;
}

export function subscribeNotices(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
