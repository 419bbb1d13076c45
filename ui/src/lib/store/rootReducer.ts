import { combineReducers } from '@reduxjs/toolkit';

import { appCommandsReducer, noteCommandsReducer } from './commandSlices';
import { configReducer } from './configSlice';
import { gitReducer } from './gitSlice';
import { graph } from './graphSlice';
import { askVellaris, docLinkSheet, editor, splitPane, views } from './smallSlices';
import { workspaceReducer } from './workspaceSlice';

export const rootReducer = combineReducers({
  config: configReducer,
  workspace: workspaceReducer,
  noteCommands: noteCommandsReducer,
  appCommands: appCommandsReducer,
  git: gitReducer,
  editor: editor.reducer,
  askVellaris: askVellaris.reducer,
  splitPane: splitPane.reducer,
  views: views.reducer,
  docLinkSheet: docLinkSheet.reducer,
  graph: graph.reducer,
});

export type RootState = ReturnType<typeof rootReducer>;
