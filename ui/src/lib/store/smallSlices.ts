import { createSlice } from '@reduxjs/toolkit';
import type { PayloadAction } from '@reduxjs/toolkit';

export const editor = createSlice({
  name: 'editor',
  initialState: { activeEditorId: null as string | null },
  reducers: {
    setActiveEditor(state, { payload }: PayloadAction<string | null>) {
      state.activeEditorId = payload;
    },
    clearActiveEditorIfMatches(state, { payload }: PayloadAction<string>) {
      if (state.activeEditorId === payload) state.activeEditorId = null;
    },
  },
});

const onboardingDialog = (name: 'askVellaris' | 'views') =>
  createSlice({
    name,
    initialState: { showOnboardingDialog: false },
    reducers: {
      showOnboarding(state) {
        state.showOnboardingDialog = true;
      },
      hideOnboarding(state) {
        state.showOnboardingDialog = false;
      },
    },
  });

export const askVellaris = onboardingDialog('askVellaris');
export const views = onboardingDialog('views');

export const splitPane = createSlice({
  name: 'splitPane',
  initialState: { focusedPaneId: null as string | null, isInitialized: false },
  reducers: {
    setFocusedPane(state, { payload }: PayloadAction<string | null>) {
      state.focusedPaneId = payload;
    },
    setInitialized(state, { payload }: PayloadAction<boolean>) {
      state.isInitialized = payload;
    },
    resetState() {
      return { focusedPaneId: null, isInitialized: false };
    },
  },
});
