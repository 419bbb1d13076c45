// Small menus opened from a block's buttons, drawn outside the document so
// that the editor never reads them as content.

export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attributes: Record<string, string> = {},
): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
  return element;
}

export interface MenuItem {
  label: string;
  run: () => void;
  hidden?: boolean;
}

let closeOpen: (() => void) | null = null;

/** Opens a menu under `anchor` with `items` (and `body` before them); answers its closer. */
export function openMenu(anchor: HTMLElement, items: MenuItem[], body?: HTMLElement): () => void {
  closeOpen?.();
  const menu = el('div', { role: 'menu', class: 'vellaris-block-menu' });
  if (body) menu.append(body);
  for (const item of items) {
    if (item.hidden) continue;
    const button = el('button', { type: 'button', role: 'menuitem' });
    button.textContent = item.label;
    button.addEventListener('click', () => {
      close();
      item.run();
    });
    menu.append(button);
  }
  const rect = anchor.getBoundingClientRect();
  menu.style.left = `${Math.max(4, rect.left)}px`;
  menu.style.top = `${rect.bottom + 4}px`;
  document.body.append(menu);
  const onDown = (event: MouseEvent) => {
    if (!menu.contains(event.target as Node) && event.target !== anchor) close();
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key === 'Escape') close();
  };
  function close() {
    document.removeEventListener('mousedown', onDown, true);
    document.removeEventListener('keydown', onKey, true);
    menu.remove();
    if (closeOpen === close) closeOpen = null;
  }
  document.addEventListener('mousedown', onDown, true);
  document.addEventListener('keydown', onKey, true);
  closeOpen = close;
  return close;
}
