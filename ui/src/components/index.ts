// Shared components: any part of the interface may use them; they import
// nothing of `app` or `features`.
export { MENUS_MIN_WIDTH, TitleBar } from './titleBar/TitleBar';
export type { Menu, MenuItem } from './titleBar/TitleBar';
export { DEFAULT_ICON_COLOR, Icon, IconColorPicker, ICON_COLORS, resolveIconColor } from './icons';
export type { IconChoice } from './icons';
export {
  ASSISTANT_SIDEBAR,
  GLOBAL_SIDEBAR,
  ResizableSidebar,
  TAGS_SIDEBAR,
} from './resizableSidebar';
export type { ResizableSidebarProps, SidebarLimits } from './resizableSidebar';
