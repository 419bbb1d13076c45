export { NOTICE_MS, dismissNotice, dismissNotices, notice, shownNotices } from './notices';
export type { NoticeAction, NoticeOptions, NoticeTone, ShownNotice } from './notices';
