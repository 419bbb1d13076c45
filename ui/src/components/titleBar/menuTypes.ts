/** One entry of the title bar's menus. */
export interface MenuItem {
  label: string;
  /** Key names as shown, such as ["Ctrl", "Shift", "N"]. */
  keyboardShortCut?: string[];
  /** Set on items that show a check mark (checked or not). */
  checked?: boolean;
  disabled?: boolean;
  /** A line after the item. */
  separator?: boolean;
  onClick?: () => void;
  submenu?: MenuItem[];
}

export interface Menu {
  label: string;
  items: MenuItem[];
}
