export { NOTICE_MS, notice } from './notices';
export type { NoticeOptions } from './notices';
