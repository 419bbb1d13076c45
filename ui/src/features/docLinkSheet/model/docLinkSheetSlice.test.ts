import { describe, expect, it } from 'vitest';

import { docLinkSheet } from './docLinkSheetSlice';

describe('linked-note sheet', () => {
  const { reducer, actions } = docLinkSheet;
  const open = (fileId: string) =>
    actions.openDocLinkSheet({ fileId, category: 'notes', fileName: fileId });

  it('remembers the entries it leaves, at most 20, and goes back through them', () => {
    let state = reducer(undefined, open('n0'));
    expect(state.history).toEqual([]);
    for (let i = 1; i <= 22; i += 1) state = reducer(state, open(`n${i}`));
    expect(state.history).toHaveLength(20);
    expect(state.history[0]?.fileId).toBe('n2');
    const key = state.navigationKey;
    state = reducer(state, actions.goBackDocLinkSheet());
    expect([state.fileId, state.navigationKey]).toEqual(['n21', key + 1]);
  });

  it('starts a fresh history when the sheet was closed', () => {
    let state = reducer(undefined, open('a'));
    state = reducer(state, open('b'));
    state = reducer(state, actions.closeDocLinkSheet());
    state = reducer(state, open('c'));
    expect(state.history).toEqual([]);
  });
});
