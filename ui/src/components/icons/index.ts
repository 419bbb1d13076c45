export { Icon, loadIconSets } from './Icon';
export type { IconProps } from './Icon';
export { IconColorPicker } from './IconColorPicker';
export type { IconChoice, IconColorPickerProps } from './IconColorPicker';
export {
  DEFAULT_ICON_COLOR,
  EXTENDED_ICON_COLORS,
  ICON_COLORS,
  normaliseColor,
  resolveIconColor,
  themeIconColor,
} from './iconColors';
export type { IconColor } from './iconColors';
