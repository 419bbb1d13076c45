// Mermaid diagrams, with the library loaded on first need and configured
// again only when the application theme's kind changes.
import type MermaidModule from 'mermaid';

export const MERMAID_SYNTAX_ERROR = 'Syntax error in Mermaid diagram';
export const MERMAID_RENDER_ERROR = 'Failed to render diagram';
export const MERMAID_EMPTY = 'Add Mermaid code to preview the diagram.';

export type DiagramResult = { svg: string } | { error: string; message?: string };

type Mermaid = typeof MermaidModule;

let loading: Promise<Mermaid> | null = null;
let configured: boolean | null = null;
let counter = 0;
/** One render at a time: mermaid keeps the diagram being drawn in shared state. */
let queue: Promise<unknown> = Promise.resolve();

/** What mermaid is started with; scripts in diagrams never run. */
export function mermaidConfig(dark: boolean) {
  return {
    startOnLoad: false,
    securityLevel: 'strict' as const,
    theme: dark ? ('dark' as const) : ('default' as const),
  };
}

function load(): Promise<Mermaid> {
  loading ??= import('mermaid').then(
    (module) => module.default,
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

const messageOf = (error: unknown) =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : '';

/**
 * Draws `text` in its turn. `ready`, where given, is awaited before drawing
 * (the editor waits there for scrolling to stop, since drawing takes a while)
 * and answers whether the drawing is still wanted; one no longer wanted is
 * not drawn.
 */
export function renderDiagram(
  text: string,
  dark: boolean,
  ready?: () => Promise<boolean>,
): Promise<DiagramResult> {
  const run = async (): Promise<DiagramResult> => {
    if (!text.trim()) return { error: MERMAID_EMPTY };
    let mermaid: Mermaid;
    try {
      mermaid = await load();
    } catch {
      return { error: MERMAID_RENDER_ERROR };
    }
    // Asked after loading: the library's first load takes long enough for a scroll to start.
    if (ready && !(await ready())) return { error: MERMAID_RENDER_ERROR };
    if (configured !== dark) {
      mermaid.initialize(mermaidConfig(dark));
      configured = dark;
    }
    try {
      await mermaid.parse(text);
    } catch (error) {
      return { error: MERMAID_SYNTAX_ERROR, message: messageOf(error) };
    }
    try {
      const { svg } = await mermaid.render(`vellaris-diagram-${++counter}`, text);
      return { svg };
    } catch (error) {
      return { error: MERMAID_RENDER_ERROR, message: messageOf(error) };
    }
  };
  const result = queue.then(run, run);
  queue = result.catch(() => undefined);
  return result;
}
