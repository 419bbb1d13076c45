// Browser tests against the loopback host open the shared pickers on their
// own, outside any screen; no other host ever loads this module.
import type { QueryClient } from '@tanstack/react-query';
import { QueryClientProvider } from '@tanstack/react-query';
import { createRoot } from 'react-dom/client';
import type { Root } from 'react-dom/client';
import { Provider } from 'react-redux';

import { FolderPicker, NotePicker, SaveToNotePopover } from '@/components/pickers';

import type { AppStore } from '../store/createAppStore';

export type TestPickerKind = 'note' | 'folder' | 'save';

export interface TestPickers {
  /** What the open picker answered: picked ids, "closed", or "open:" and the note asked for. */
  answers: string[];
  open(
    kind: TestPickerKind,
    options?: { allowDates?: boolean; exclude?: string; content?: string },
  ): void;
  close(): void;
}

export function testPickers(store: AppStore, queryClient: QueryClient): TestPickers {
  let root: Root | null = null;
  const answers: string[] = [];
  const close = () => {
    root?.unmount();
    root = null;
  };
  return {
    answers,
    close,
    open(kind, options = {}) {
      close();
      const holder = document.createElement('div');
      holder.className = 'fixed top-16 left-1/2 z-50';
      document.body.appendChild(holder);
      const done = () => {
        answers.push('closed');
        close();
      };
      root = createRoot(holder);
      root.render(
        <Provider store={store}>
          <QueryClientProvider client={queryClient}>
            {kind === 'note' ? (
              <NotePicker
                title="Move to note"
                allowDates={options.allowDates}
                exclude={options.exclude}
                onPick={(id) => answers.push(id)}
                onClose={done}
              />
            ) : kind === 'folder' ? (
              <FolderPicker
                title="Move to folder"
                onPick={(id) => answers.push(id)}
                onClose={done}
              />
            ) : (
              <SaveToNotePopover
                content={options.content ?? ''}
                openNote={(id) => answers.push(`open:${id}`)}
                onClose={done}
              />
            )}
          </QueryClientProvider>
        </Provider>,
      );
    },
  };
}
