// Short messages at the window's bottom right. One toaster is mounted in the
// shell frame; every screen reports through these helpers.
import { toast } from 'sonner';

/** How long a notice stays unless its caller says otherwise. */
export const NOTICE_MS = 5_000;

export interface NoticeOptions {
  description?: string;
  durationMs?: number;
}

const shown = (options: NoticeOptions) => ({
  description: options.description,
  duration: options.durationMs ?? NOTICE_MS,
});

export const notice = {
  success: (message: string, options: NoticeOptions = {}) => toast.success(message, shown(options)),
  info: (message: string, options: NoticeOptions = {}) => toast.info(message, shown(options)),
  error: (message: string, options: NoticeOptions = {}) => toast.error(message, shown(options)),
};
