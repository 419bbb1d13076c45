// The highlighter's own thread: grammars compile and code is tokenized here,
// so that a note full of code blocks never stalls scrolling or typing.
import type { ThemedToken } from 'shiki/core';

import { createShikiHighlighter } from './shikiCore';
import type { CodeTheme } from './shikiCore';

export interface HighlightRequest {
  id: number;
  code: string;
  language: string;
  theme: CodeTheme;
}

export type HighlightReply =
  | { kind: 'ready'; languages: string[] }
  | { kind: 'failed' }
  | { kind: 'tokens'; id: number; tokens: ThemedToken[][] | null };

const reply = (message: HighlightReply) => postMessage(message);

const ready = createShikiHighlighter();
ready.then(
  (highlighter) => reply({ kind: 'ready', languages: highlighter.languages() }),
  () => reply({ kind: 'failed' }),
);

addEventListener('message', (event: MessageEvent<HighlightRequest>) => {
  const { id, code, language, theme } = event.data;
  ready
    .then((highlighter) => highlighter.tokens(code, language, theme))
    .then(
      (lines) =>
        reply({
          kind: 'tokens',
          id,
          // Only what the decorations use crosses back to the page.
          tokens:
            lines?.map((line) =>
              line.map(({ content, offset, color, fontStyle }) => ({
                content,
                offset,
                color,
                fontStyle,
              })),
            ) ?? null,
        }),
      () => reply({ kind: 'tokens', id, tokens: null }),
    );
});
