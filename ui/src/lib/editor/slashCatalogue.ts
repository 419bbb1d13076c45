// The slash menu's entries: titles, search terms and key hints. What each
// entry does is looked up by its id.
import type { SlashItemBase } from './slashFilter';

export interface SlashItem extends SlashItemBase {
  /** What the menu shows beside the title: a short glyph. */
  icon: string;
}

export const FILE_MANAGER_NAME = 'File System';

export const PALETTE = [
  { value: 'none', name: 'None', text: '#71717a', background: 'transparent', ink: 'inherit' },
  { value: 'red', name: 'Red', text: '#ef4444', background: '#ffcccd', ink: '#b22222' },
  { value: 'orange', name: 'Orange', text: '#f97316', background: '#ffe4cc', ink: '#cc5500' },
  { value: 'yellow', name: 'Yellow', text: '#ca8a04', background: '#fff3cd', ink: '#856404' },
  { value: 'green', name: 'Green', text: '#22c55e', background: '#d4edda', ink: '#155724' },
  { value: 'blue', name: 'Blue', text: '#3b82f6', background: '#a7c6ed', ink: '#003366' },
  { value: 'purple', name: 'Purple', text: '#a855f7', background: '#d4c0e5', ink: '#812cc7' },
  { value: 'brown', name: 'Brown', text: '#92400e', background: '#d8cebf', ink: '#5b3a29' },
  { value: 'pink', name: 'Pink', text: '#ec4899', background: '#ffd6e7', ink: '#c41e73' },
] as const;

export type PaletteColor = (typeof PALETTE)[number]['value'];

const CALLOUTS = [
  ['info', 'Info', ['info', 'information', 'note']],
  ['warning', 'Warning', ['warning', 'caution', 'warn']],
  ['error', 'Error', ['error', 'danger', 'alert']],
  ['success', 'Success', ['success', 'check', 'done']],
  ['tip', 'Tip', ['tip', 'hint', 'suggestion']],
] as const;

export interface SlashTemplate {
  /** The template's note id, "<folder>/<name>.md". */
  id: string;
  /** The file name, "<name>.md". */
  fileName: string;
}

/** Every entry in menu order; `templates` are the notes of the templates folder. */
export function slashCatalogue(templates: readonly SlashTemplate[] = []): SlashItem[] {
  const headings: SlashItem[] = [1, 2, 3, 4, 5, 6].map((level) => ({
    id: `heading-${level}`,
    title: `Heading ${level}`,
    icon: `H${level}`,
    searchTerms: [`h${level}`, `heading${level}`, `header${level}`],
    kbd: `Ctrl+Alt+${level}`,
  }));
  return [
    ...headings,
    {
      id: 'text',
      title: 'Text',
      icon: 'T',
      searchTerms: ['text', 'normal', 'paragraph'],
      kbd: 'Ctrl+Alt+0',
      separator: true,
    },
    {
      id: 'ordered-list',
      title: 'Numbered List',
      icon: '1.',
      searchTerms: ['ordered', 'number', 'list'],
      kbd: 'Ctrl+Shift+7',
    },
    {
      id: 'bullet-list',
      title: 'Bullet List',
      icon: '•',
      searchTerms: ['unordered', 'point', 'list', 'dot', 'bullet'],
      kbd: 'Ctrl+Shift+8',
    },
    {
      id: 'task-list',
      title: 'To-do List',
      icon: '☐',
      searchTerms: ['todo', 'task', 'list', 'check', 'checkbox'],
      kbd: 'Ctrl+Shift+9',
    },
    {
      id: 'quote',
      title: 'Quote',
      icon: '❝',
      searchTerms: ['blockquote', 'quote'],
      kbd: 'Ctrl+Shift+B',
      separator: true,
    },
    ...CALLOUTS.map(([type, name, words], index): SlashItem => ({
      id: `callout-${type}`,
      title: `${name} Callout`,
      icon: '!',
      searchTerms: ['callout', ...words],
      separator: index === CALLOUTS.length - 1,
    })),
    {
      id: 'code-block',
      title: 'CodeBlock',
      icon: '{}',
      searchTerms: ['codeblock', 'code'],
      kbd: 'Ctrl+Alt+C',
    },
    {
      id: 'mermaid',
      title: 'Mermaid Diagram',
      icon: '⇄',
      searchTerms: ['mermaid', 'diagram', 'flowchart', 'graph'],
      kbd: 'Ctrl+Alt+M',
    },
    {
      id: 'math',
      title: 'Math Block',
      icon: '∑',
      searchTerms: ['math', 'equation', 'latex', 'katex', 'formula'],
      kbd: 'Ctrl+Shift+M',
    },
    {
      id: 'divider',
      title: 'Divider',
      icon: '—',
      searchTerms: ['line', 'divider', 'horizontal'],
      separator: true,
    },
    { id: 'table', title: 'Table', icon: '▦', searchTerms: ['table', 'rect'] },
    {
      id: 'link',
      title: 'Link Notes/Media/Files',
      icon: '[[',
      searchTerms: ['link', 'wiki', 'notes', 'image', 'video', 'attach'],
      kbd: '[ [',
    },
    {
      id: 'media-stack',
      title: 'Media Stack',
      icon: '▤',
      searchTerms: ['media', 'stack', 'images', 'videos', 'references'],
    },
    {
      id: 'import-media',
      title: `Import Media from ${FILE_MANAGER_NAME}`,
      icon: '🖼',
      searchTerms: ['media', 'file', 'import', 'upload', 'browse'],
    },
    {
      id: 'import-files',
      title: `Import Files from ${FILE_MANAGER_NAME}`,
      icon: '📎',
      searchTerms: ['attach', 'file', 'import', 'external', 'document', 'pdf'],
      separator: true,
    },
    ...(['today', 'tomorrow', 'yesterday'] as const).map((day): SlashItem => ({
      id: `daily-${day}`,
      title: `Link ${day[0]!.toUpperCase()}${day.slice(1)}'s Daily Note`,
      icon: '📅',
      searchTerms: ['link', day, 'daily', 'desk'],
      separator: day === 'yesterday',
    })),
    {
      id: 'date-tomorrow',
      title: "Tomorrow's Date",
      icon: '+1',
      searchTerms: ['date', 'tomorrow'],
    },
    {
      id: 'date-yesterday',
      title: "Yesterday's Date",
      icon: '-1',
      searchTerms: ['date', 'yesterday'],
    },
    { id: 'date-today', title: "Today's Date", icon: '📆', searchTerms: ['date', 'today'] },
    { id: 'time-now', title: 'Current Time', icon: '🕒', searchTerms: ['time', 'now'] },
    {
      id: 'datetime-now',
      title: "Today's Date & Time",
      icon: '🗓',
      searchTerms: ['datetime', 'now', 'today'],
      separator: true,
    },
    {
      id: 'text-colors',
      title: 'Text Colors',
      icon: 'A',
      searchTerms: ['color', 'text color', 'font color'],
      children: PALETTE.map((entry) => ({
        id: `text-color-${entry.value}`,
        title: entry.value === 'none' ? 'No Color' : `${entry.name} Text`,
        icon: 'A',
        searchTerms: ['color', 'text color', 'font color', entry.value],
      })),
    },
    {
      id: 'text-highlights',
      title: 'Text Highlights',
      icon: '▮',
      searchTerms: ['highlight', 'background', 'mark'],
      children: PALETTE.map((entry) => ({
        id: `highlight-${entry.value}`,
        title: entry.value === 'none' ? 'No Highlight' : `${entry.name} Highlight`,
        icon: '▮',
        searchTerms: ['highlight', 'background', 'mark', entry.value],
      })),
    },
    ...templates.map((template): SlashItem => ({
      id: `template:${template.id}`,
      title: template.fileName.replace(/\.md$/i, ''),
      icon: '📄',
      searchTerms: [template.fileName.toLowerCase(), 'template'],
      templateId: template.id,
    })),
  ];
}
