// The code highlighter, loaded on first need. It runs in a worker of its own,
// so compiling grammars and tokenizing never take the page's frames; where a
// worker cannot start, it runs on the page.
import type { ThemedToken } from 'shiki/core';

import type { HighlightReply, HighlightRequest } from './highlightWorker';
import { createShikiHighlighter } from './shikiCore';
import type { CodeTheme, Highlighter } from './shikiCore';

export type { CodeTheme, Highlighter } from './shikiCore';

let loading: Promise<Highlighter> | null = null;

/** Answers once the worker's highlighter is ready; rejects when the worker cannot run it. */
function inWorker(): Promise<Highlighter> {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./highlightWorker.ts', import.meta.url), {
      type: 'module',
      name: 'highlighter',
    });
    const waiting = new Map<number, (tokens: ThemedToken[][] | null) => void>();
    let next = 0;
    // After a failure the page highlights on its own.
    let fallback: Promise<Highlighter> | null = null;
    const fail = () => {
      worker.terminate();
      fallback ??= createShikiHighlighter();
      for (const answer of waiting.values()) answer(null);
      waiting.clear();
      reject(new Error('The highlighter could not start'));
    };
    worker.addEventListener('error', (event) => {
      event.preventDefault();
      fail();
    });
    worker.addEventListener('message', (event: MessageEvent<HighlightReply>) => {
      const message = event.data;
      if (message.kind === 'failed') fail();
      else if (message.kind === 'tokens') {
        waiting.get(message.id)?.(message.tokens);
        waiting.delete(message.id);
      } else {
        const { languages } = message;
        resolve({
          tokens(code: string, language: string, theme: CodeTheme) {
            if (fallback) return fallback.then((each) => each.tokens(code, language, theme));
            const id = ++next;
            return new Promise((answer) => {
              waiting.set(id, answer);
              worker.postMessage({ id, code, language, theme } satisfies HighlightRequest);
            });
          },
          languages: () => languages,
        });
      }
    });
  });
}

export function loadHighlighter(): Promise<Highlighter> {
  loading ??= (
    typeof Worker === 'undefined'
      ? createShikiHighlighter()
      : inWorker().catch(() => createShikiHighlighter())
  ).catch((error: unknown) => {
    loading = null;
    throw error;
  });
  return loading;
}
