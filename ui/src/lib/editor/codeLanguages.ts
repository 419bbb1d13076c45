// The languages code blocks are highlighted in: the names people write after
// a fence, mapped to the highlighter's own.

/** Loaded with the highlighter; any other language loads on first use. */
export const PRELOADED_LANGUAGES = [
  'typescript',
  'javascript',
  'jsx',
  'tsx',
  'python',
  'json',
  'yaml',
  'bash',
  'rust',
  'css',
] as const;

/** Shown as it is, without highlighting. */
export const PLAINTEXT = 'plaintext';

const ALIASES: Record<string, string> = {
  scss: 'scss',
  less: 'less',
  style: 'css',
  styles: 'css',
  js: 'javascript',
  ts: 'typescript',
  py: 'python',
  sh: 'bash',
  shell: 'bash',
  zsh: 'bash',
  yml: 'yaml',
  dockerfile: 'docker',
  makefile: 'make',
  'c++': 'cpp',
  'c#': 'csharp',
  'objective-c': 'objc',
  objectivec: 'objc',
  asm: 'asm',
  nasm: 'asm',
  golang: 'go',
  rb: 'ruby',
  vbnet: 'vb',
  'visual-basic': 'vb',
  wasm: 'wasm',
  mermaid: PLAINTEXT,
  plaintext: PLAINTEXT,
  plain: PLAINTEXT,
  txt: PLAINTEXT,
  text: PLAINTEXT,
};

/**
 * The highlighter's name for a block's language, or "plaintext" for text
 * shown as it is; `known` says whether the highlighter has a language.
 */
export function highlightLanguage(name: string, known: (language: string) => boolean): string {
  const lower = name.trim().toLowerCase();
  const language = ALIASES[lower] ?? lower;
  if (!language || language === PLAINTEXT) return PLAINTEXT;
  return known(language) ? language : PLAINTEXT;
}
