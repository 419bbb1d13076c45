export { NOTICE_MS, dismissNotices, notice, shownNotices } from './notices';
export type { NoticeAction, NoticeOptions, NoticeTone, ShownNotice } from './notices';
