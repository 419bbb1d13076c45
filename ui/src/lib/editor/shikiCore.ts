// The code highlighter itself, with its two themes and the common languages;
// every grammar ships with the interface, none is fetched. It runs in the
// highlighter's worker, or on the page where there are no workers.
import type { HighlighterCore, ThemedToken } from 'shiki/core';

import { PLAINTEXT, PRELOADED_LANGUAGES, highlightLanguage } from './codeLanguages';

export type CodeTheme = 'github-dark' | 'github-light';

export interface Highlighter {
  /** Tokens of `code` by line; null when the language is plain or cannot be loaded. */
  tokens(code: string, language: string, theme: CodeTheme): Promise<ThemedToken[][] | null>;
  /** Every language name the highlighter offers, sorted. */
  languages(): string[];
}

export async function createShikiHighlighter(): Promise<Highlighter> {
  const [{ createHighlighterCore }, { createJavaScriptRegexEngine }, langs, themes] =
    await Promise.all([
      import('shiki/core'),
      import('shiki/engine/javascript'),
      import('shiki/langs'),
      import('shiki/themes'),
    ]);
  const core: HighlighterCore = await createHighlighterCore({
    themes: [themes.bundledThemes['github-dark'](), themes.bundledThemes['github-light']()],
    langs: PRELOADED_LANGUAGES.map((name) => langs.bundledLanguages[name]()),
    // Grammars the JavaScript engine cannot translate fully still highlight what they can.
    engine: createJavaScriptRegexEngine({ forgiving: true }),
  });
  const known = (name: string) => name in langs.bundledLanguages;
  const failed = new Set<string>();
  const pending = new Map<string, Promise<boolean>>();
  const ensure = (language: string): Promise<boolean> => {
    if (core.getLoadedLanguages().includes(language)) return Promise.resolve(true);
    if (failed.has(language)) return Promise.resolve(false);
    let load = pending.get(language);
    if (!load) {
      const loader = langs.bundledLanguages[language as keyof typeof langs.bundledLanguages];
      load = core.loadLanguage(loader()).then(
        () => true,
        () => {
          failed.add(language);
          return false;
        },
      );
      pending.set(language, load);
    }
    return load;
  };
  const names = langs.bundledLanguagesInfo.map((info) => info.id).sort();
  return {
    async tokens(code, name, theme) {
      const language = highlightLanguage(name, known);
      if (language === PLAINTEXT || !(await ensure(language))) return null;
      try {
        return core.codeToTokensBase(code, { lang: language, theme });
      } catch {
        return null;
      }
    },
    languages: () => names,
  };
}
