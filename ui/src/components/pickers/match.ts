// Which items a picker lists for a query.

export interface PickerItem {
  key: string;
  label: string;
  /** What the query is matched against. */
  searchText: string;
  detail?: string;
}

const wordsOf = (text: string): string[] => text.toLowerCase().split(/\s+/).filter(Boolean);

export interface PickOptions<T> {
  /** Other forms of the query (a typed date as "yyyy-MM-dd"); any one of them may match. */
  aliases?: readonly string[];
  /** Items made from the query itself, listed first. */
  fromQuery?: readonly T[];
  limit: number;
}

/**
 * The items to list: those made from the query first, then the items whose
 * search text holds every word of the query (or of one alias), each key once,
 * at most `limit`.
 */
export function pickItems<T extends PickerItem>(
  items: readonly T[],
  query: string,
  { aliases = [], fromQuery = [], limit }: PickOptions<T>,
): T[] {
  const forms = [query, ...aliases].map(wordsOf);
  const matches = (item: T) => {
    const text = item.searchText.toLowerCase();
    return forms.some((words) => words.every((word) => text.includes(word)));
  };
  const seen = new Set<string>();
  const listed: T[] = [];
  for (const item of [...fromQuery, ...items.filter(matches)]) {
    if (listed.length >= limit) break;
    if (seen.has(item.key)) continue;
    seen.add(item.key);
    listed.push(item);
  }
  return listed;
}
