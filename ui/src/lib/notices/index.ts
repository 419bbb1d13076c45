export { NOTICE_MS, notice } from './notices';
export type { NoticeOptions } from './notices';
export { currentNotices, dismissNotice, notify, subscribeNotices, toast } from './queue';
export type { Notice, NoticeAction, NoticeTone } from './queue';
