// A small pop-up menu for the media node views: a list of actions under a
// button, closed by a choice, Escape or a click elsewhere.

export interface MenuAction {
  label: string;
  run: () => void;
  /** A submenu shown in place of the list. */
  children?: MenuAction[];
}

let openMenu: (() => void) | null = null;

export function closeMenus(): void {
  openMenu?.();
}

/** Shows `actions` below `anchor`. */
export function showMenu(anchor: HTMLElement, actions: MenuAction[]): void {
  closeMenus();
  const menu = document.createElement('div');
  menu.setAttribute('role', 'menu');
  menu.className = 'media-menu';
  const fill = (list: MenuAction[]) => {
    menu.replaceChildren(
      ...list.map((action) => {
        const item = document.createElement('button');
        item.type = 'button';
        item.setAttribute('role', 'menuitem');
        item.textContent = action.label;
        item.addEventListener('mousedown', (event) => event.preventDefault());
        item.addEventListener('click', (event) => {
          event.stopPropagation();
          if (action.children) {
            fill(action.children);
            return;
          }
          close();
          action.run();
        });
        return item;
      }),
    );
  };
  fill(actions);
  const rect = anchor.getBoundingClientRect();
  menu.style.top = `${rect.bottom + 4}px`;
  menu.style.left = `${Math.max(8, rect.right - 200)}px`;
  document.body.appendChild(menu);
  const onDown = (event: MouseEvent) => {
    if (!menu.contains(event.target as Node)) close();
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key === 'Escape') close();
  };
  function close() {
    menu.remove();
    document.removeEventListener('mousedown', onDown, true);
    document.removeEventListener('keydown', onKey, true);
    if (openMenu === close) openMenu = null;
  }
  document.addEventListener('mousedown', onDown, true);
  document.addEventListener('keydown', onKey, true);
  openMenu = close;
  (menu.firstElementChild as HTMLElement | null)?.focus();
}

/** The "⋯" button that opens a node's menu. */
export function menuButton(label: string, actions: () => MenuAction[]): HTMLButtonElement {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'media-menu-button';
  button.setAttribute('aria-label', label);
  button.setAttribute('aria-haspopup', 'menu');
  button.textContent = '⋯';
  button.contentEditable = 'false';
  button.addEventListener('mousedown', (event) => event.preventDefault());
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    showMenu(button, actions());
  });
  return button;
}
