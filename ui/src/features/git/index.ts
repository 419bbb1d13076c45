export { git, gitManaged, gitReducer, gitSaved } from './model/gitSlice';
export type { GitSettings, GitState } from './model/gitSlice';
