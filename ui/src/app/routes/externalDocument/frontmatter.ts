// An outside Markdown file's frontmatter is edited as a fenced "yaml" block:
// the editor has no frontmatter of its own for a file outside a workspace.
// The block goes back to "---" lines when the text is written.

export interface EditorText {
  /** The text the editor shows. */
  text: string;
  /** Whether the file began with frontmatter, so the leading block is turned back. */
  frontmatter: boolean;
  /** Whether the file began with a byte-order mark, which is written back. */
  bom: boolean;
}

const BOM = '\uFEFF';
const FRONTMATTER = /^---[ \t]*\n(?:([\s\S]*?)\n)?---[ \t]*(?:\n|$)/;
const LEADING_FENCE = /^(`{3,})(?!`)[^\n`]*\n(?:([\s\S]*?)\n)?\1(?!`)[ \t]*(?:\n|$)/;

/** A fence longer than any run of backticks inside, so the block ends where it should. */
function fenceFor(content: string): string {
  const longest = Math.max(0, ...(content.match(/`+/g) ?? []).map((run) => run.length));
  return '`'.repeat(Math.max(3, longest + 1));
}

/** The file's text as the editor shows it. */
export function toEditorText(file: string): EditorText {
  const bom = file.startsWith(BOM);
  const text = (bom ? file.slice(1) : file).replace(/\r\n?/g, '\n');
  const match = FRONTMATTER.exec(text);
  if (!match) return { text, frontmatter: false, bom };
  const content = match[1] ?? '';
  const fence = fenceFor(content);
  const rest = text.slice(match[0].length).replace(/^\n+/, '');
  return { text: `${fence}yaml\n${content}\n${fence}\n\n${rest}`, frontmatter: true, bom };
}

/** The editor's text as the file holds it. */
export function toFileText(text: string, from: Pick<EditorText, 'frontmatter' | 'bom'>): string {
  let file = text;
  if (from.frontmatter) {
    const match = LEADING_FENCE.exec(text);
    if (match) {
      const content = match[2] ?? '';
      const rest = text.slice(match[0].length).replace(/^\n+/, '');
      file = `---\n${content}${content ? '\n' : ''}---\n${rest}`;
    }
  }
  return from.bom ? BOM + file : file;
}
