// YAML colouring for the raw frontmatter editor: the highlighter and its
// grammar load on first use, in chunks of their own.
export interface YamlToken {
  content: string;
  color?: string;
}

type Highlight = (text: string, dark: boolean) => YamlToken[][];

let loading: Promise<Highlight> | null = null;

export function loadYamlHighlighter(): Promise<Highlight> {
  loading ??= Promise.all([
    import('shiki/core'),
    import('shiki/engine/javascript'),
    import('shiki/langs/yaml.mjs'),
    import('shiki/themes/github-light.mjs'),
    import('shiki/themes/github-dark.mjs'),
  ]).then(async ([core, engine, yaml, light, dark]) => {
    const highlighter = await core.createHighlighterCore({
      engine: engine.createJavaScriptRegexEngine(),
      langs: [yaml.default],
      themes: [light.default, dark.default],
    });
    return (text, isDark) =>
      highlighter.codeToTokens(text, {
        lang: 'yaml',
        theme: isDark ? 'github-dark' : 'github-light',
      }).tokens;
  });
  loading.catch(() => {
    loading = null;
  });
  return loading;
}
