import { createSlice } from '@reduxjs/toolkit';
import type { PayloadAction } from '@reduxjs/toolkit';
import type { WithSlice } from '@reduxjs/toolkit';

// The linked-note sheet: which note it shows and the notes it came through.

export interface DocLinkEntry {
  fileId: string | null;
  category: string | null;
  fileName: string | null;
  anchor: string | null;
}

const DOC_LINK_HISTORY_LIMIT = 20;

export const docLinkSheet = createSlice({
  name: 'docLinkSheet',
  initialState: {
    open: false,
    navigationKey: 0,
    fileId: null as string | null,
    category: null as string | null,
    fileName: null as string | null,
    anchor: null as string | null,
    history: [] as DocLinkEntry[],
  },
  reducers: {
    openDocLinkSheet(
      state,
      {
        payload,
      }: PayloadAction<{ fileId: string; category: string; fileName: string; anchor?: string }>,
    ) {
      if (state.open && state.fileId && state.category && state.fileName) {
        const { fileId, category, fileName, anchor } = state;
        state.history.push({ fileId, category, fileName, anchor });
        if (state.history.length > DOC_LINK_HISTORY_LIMIT) state.history.shift();
      } else {
        state.history = [];
      }
      state.open = true;
      state.fileId = payload.fileId;
      state.category = payload.category;
      state.fileName = payload.fileName;
      state.anchor = payload.anchor ?? null;
      state.navigationKey += 1;
    },
    goBackDocLinkSheet(state) {
      const previous = state.history.pop();
      if (!previous) return;
      Object.assign(state, previous);
      state.navigationKey += 1;
    },
    closeDocLinkSheet(state) {
      state.open = false;
    },
  },
});

export const { openDocLinkSheet, goBackDocLinkSheet, closeDocLinkSheet } = docLinkSheet.actions;

declare module '@/lib/store/rootReducer' {
  export interface LazyLoadedSlices extends WithSlice<typeof docLinkSheet> {}
}
