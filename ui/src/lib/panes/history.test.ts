import { describe, expect, it } from 'vitest';

import { HISTORY_LIMIT, HistoryBook } from './history';
import type { HistoryEntry } from './history';

const note = (id: string): HistoryEntry => ({ id, contentType: 'file', category: 'notes' });

describe('pane history', () => {
  it('goes back to the second of three notes and drops the forward entry on a new visit', async () => {
    const book = new HistoryBook();
    for (const id of ['a.md', 'b.md', 'c.md']) book.push('p', note(id));
    const opened: string[] = [];
    await book.go('p', -1, async (entry) => {
      opened.push(entry.id);
    });
    expect(opened).toEqual(['b.md']);
    // The activation that the open causes is not pushed again.
    expect(book.push('p', note('b.md'))).toBe(false);
    await expect.poll(() => book.isNavigating('p')).toBe(false);
    book.push('p', note('d.md'));
    expect(book.of('p').entries.map((entry) => entry.id)).toEqual(['a.md', 'b.md', 'd.md']);
    expect(book.canGo('p', 1)).toBe(false);
  });

  it('keeps its place when an open fails, skips repeats and keeps the last fifty', async () => {
    const book = new HistoryBook();
    book.push('p', note('a.md'));
    book.push('p', note('b.md'));
    expect(book.push('p', note('b.md'))).toBe(false);
    await expect(book.go('p', -1, () => Promise.reject(new Error('gone')))).rejects.toThrow('gone');
    expect(book.current('p')?.id).toBe('b.md');

    for (let i = 0; i < HISTORY_LIMIT + 5; i += 1) book.push('q', note(`${i}.md`));
    const { entries, index } = book.of('q');
    expect(entries).toHaveLength(HISTORY_LIMIT);
    expect(entries[0]?.id).toBe('5.md');
    expect(index).toBe(HISTORY_LIMIT - 1);
  });
});
