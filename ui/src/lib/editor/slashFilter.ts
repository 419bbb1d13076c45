// Which slash-menu items a query shows, and in which order.

export interface SlashItemBase {
  id: string;
  title: string;
  description?: string;
  /** Lower case. */
  searchTerms: readonly string[];
  kbd?: string;
  separator?: boolean;
  visible?: () => boolean;
  /** A group: its children are listed in its place. */
  children?: readonly this[];
  /** The template's id, for items that apply a template. */
  templateId?: string;
}

function flatten<T extends SlashItemBase>(items: readonly T[]): T[] {
  const flat: T[] = [];
  for (const item of items) {
    if (item.children) flat.push(...flatten(item.children as readonly T[]));
    else flat.push(item);
  }
  return flat;
}

/**
 * Title matches first, then description and search-term matches, each in list
 * order; an empty query keeps every visible item.
 */
export function filterSlashItems<T extends SlashItemBase>(items: readonly T[], query: string): T[] {
  const shown = flatten(items).filter((item) => !item.visible || item.visible());
  const needle = query.toLowerCase();
  if (!needle) return shown;
  const byTitle: T[] = [];
  const others: T[] = [];
  for (const item of shown) {
    if (item.title.toLowerCase().includes(needle)) byTitle.push(item);
    else if (
      item.description?.toLowerCase().includes(needle) ||
      item.searchTerms.some((term) => term.includes(needle))
    ) {
      others.push(item);
    }
  }
  return [...byTitle, ...others];
}
