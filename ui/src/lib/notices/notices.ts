// Short messages at the window's bottom right. One toaster is mounted in the
// shell frame; every screen reports through these helpers.
import { toast } from 'sonner';

/** How long a notice stays unless its caller says otherwise. */
export const NOTICE_MS = 5_000;

export type NoticeTone = 'success' | 'info' | 'warning' | 'error';

/** The one button a notice may carry; pressing it also closes the notice. */
export interface NoticeAction {
  label: string;
  run: () => void;
}

export interface NoticeOptions {
  description?: string;
  durationMs?: number;
  action?: NoticeAction;
  /** A second button, beside the first. */
  secondAction?: NoticeAction;
}

/** A notice on screen, as the toaster holds it. */
export interface ShownNotice {
  id: string | number;
  tone: NoticeTone | 'plain';
  title: string;
  description?: string;
  action?: NoticeAction;
}

const shown = (options: NoticeOptions) => ({
  description: options.description,
  duration: options.durationMs ?? NOTICE_MS,
  ...(options.action
    ? { action: { label: options.action.label, onClick: options.action.run } }
    : {}),
  ...(options.secondAction
    ? { cancel: { label: options.secondAction.label, onClick: options.secondAction.run } }
    : {}),
});

const raise =
  (tone: NoticeTone) =>
  (message: string, options: NoticeOptions = {}): string | number =>
    toast[tone](message, shown(options));

export const notice = {
  success: raise('success'),
  info: raise('info'),
  warning: raise('warning'),
  error: raise('error'),
};

const TONES = new Set<string>(['success', 'info', 'warning', 'error']);

/** The notices not yet dismissed, oldest first. */
export function shownNotices(): ShownNotice[] {
  return toast.getToasts().flatMap((raised) => {
    if (!('title' in raised)) return [];
    const { action, description, title } = raised;
    const button =
      action && typeof action === 'object' && 'label' in action && 'onClick' in action
        ? { label: String(action.label), run: () => action.onClick({} as never) }
        : undefined;
    return [
      {
        id: raised.id,
        tone: raised.type && TONES.has(raised.type) ? (raised.type as NoticeTone) : 'plain',
        title: typeof title === 'string' ? title : String(title ?? ''),
        ...(typeof description === 'string' ? { description } : {}),
        ...(button ? { action: button } : {}),
      },
    ];
  });
}

/** Closes the notice `id` (an id a `notice` call answered). */
export function dismissNotice(id: string | number): void {
  toast.dismiss(id);
}

/** Closes every notice. */
export function dismissNotices(): void {
  toast.dismiss();
}
