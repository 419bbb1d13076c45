// LaTeX drawn with KaTeX, loaded with its fonts on first need. Commands that
// could reach outside the page (links, raw HTML) stay off.

import type KatexModule from 'katex';

type Katex = typeof KatexModule;

let katex: Katex | null = null;
let loading: Promise<Katex> | null = null;

export function loadKatex(): Promise<Katex> {
  loading ??= Promise.all([import('katex'), import('katex/dist/katex.min.css')]).then(
    ([module]) => {
      katex = module.default;
      return katex;
    },
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

/** KaTeX once it has loaded, else null. */
export const loadedKatex = (): Katex | null => katex;

const rendered = new Map<string, string | null>();

/** The HTML of `tex`, or null when it does not render; `undefined` until KaTeX has loaded. */
export function mathHtml(tex: string, displayMode: boolean): string | null | undefined {
  if (!katex) return undefined;
  const key = `${displayMode ? 'D' : 'I'}${tex}`;
  const known = rendered.get(key);
  if (known !== undefined) return known;
  let html: string | null;
  try {
    html = katex.renderToString(tex, { displayMode, throwOnError: true, trust: false });
  } catch {
    html = null;
  }
  if (rendered.size > 500) rendered.clear();
  rendered.set(key, html);
  return html;
}
