import type { UnknownAction } from '@reduxjs/toolkit';

import type { AppState } from '../../store/savedSlices';

/** What the link handler reaches of its window: the store, the router, notices, a question. */
export interface DeepLinkEnv {
  getState(): AppState;
  dispatch(action: UnknownAction): void;
  navigate(path: string): void;
  pathname(): string;
  notices: { success(text: string): void; error(text: string): void };
  /** Asks whether a referenced file or page may be put into the note. */
  confirmInsert(source: string, note: string): Promise<boolean>;
}
