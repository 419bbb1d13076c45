// Shared components: any part of the interface may use them; they import
// nothing of `app` or `features`.
export { MENUS_MIN_WIDTH, TitleBar } from './titleBar/TitleBar';
export type { Menu, MenuItem } from './titleBar/TitleBar';
