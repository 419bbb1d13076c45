import { useSelector, useStore } from 'react-redux';

import type { AppStore } from './createAppStore';
import type { AppState } from './savedSlices';

// The app's own view of the store: every feature's slice is injected.
export const useAppStateSelector = useSelector.withTypes<AppState>();
export const useAppStateStore = useStore.withTypes<AppStore>();
