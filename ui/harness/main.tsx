// The browser tests' harness page: mounts shared pieces on their own, behind
// the loopback test host. Built by vite.harness.config.ts into harness-dist,
// never into dist, so the application never ships it.
import '@/index.css';

import { StrictMode, useState } from 'react';
import { createRoot } from 'react-dom/client';

import { Icon, IconColorPicker } from '@/components/icons';
import type { IconChoice } from '@/components/icons';
import { installHost } from '@/host/current';
import { detectTransport } from '@/host/select';
import { invoke } from '@/host';
import { endpoint } from '@/lib/endpoints';
import type { EndpointName } from '@/lib/endpoints';
import { isIgnoredBy, readVellarisIgnore, writeVellarisIgnore } from '@/lib/ignore';

import type { EditorBench } from './editorBench';
import type { BareOpen } from './openBench';

interface Harness {
  choices: IconChoice[];
  /** Loads the editor only when a test asks for its timings. */
  benchEditor(markdown: string): Promise<EditorBench>;
  /** Opens a note in a bare view (the benchmarks' yardstick), left on the page. */
  openBare(markdown: string, width: number, height: number): Promise<BareOpen>;
  /** Each text as one save of the editor writes it. */
  savedForms(markdowns: string[]): Promise<string[]>;
  endpoint(name: EndpointName): string;
  /** The ignore file's list as the interface reads, writes and matches it. */
  ignore: {
    read(workspacePath: string): Promise<string[]>;
    write(workspacePath: string, entries: string[]): Promise<string[]>;
    matches(path: string, entries: string[]): boolean;
  };
  /** Resolves once the host has answered a call (its overrides have arrived by then). */
  connected: Promise<void>;
}

const transport = detectTransport(window);
if (transport) installHost(transport);

const harness: Harness = {
  choices: [],
  benchEditor: (markdown) => import('./editorBench').then((bench) => bench.benchEditor(markdown)),
  openBare: (markdown, width, height) =>
    import('./openBench').then((bench) => bench.openBare(markdown, width, height)),
  savedForms: (markdowns) =>
    import('@/lib/editor').then(({ createMarkdownEditor, getEditorMarkdown, loadMarkdown }) => {
      const editor = createMarkdownEditor();
      try {
        return markdowns.map((markdown) => {
          loadMarkdown(editor, markdown);
          return getEditorMarkdown(editor);
        });
      } finally {
        editor.destroy();
      }
    }),
  endpoint,
  ignore: {
    read: readVellarisIgnore,
    write: (workspacePath, entries) => writeVellarisIgnore(null, workspacePath, entries),
    matches: isIgnoredBy,
  },
  connected: transport
    ? invoke('plugin:window|is_focused', {}).then(
        () => undefined,
        () => undefined,
      )
    : Promise.resolve(),
};
(window as unknown as { vellarisHarness: Harness }).vellarisHarness = harness;

function PickerView() {
  const [choice, setChoice] = useState<IconChoice>({ icon: null, iconColor: 'theme-icon' });
  return (
    <IconColorPicker
      icon={choice.icon}
      iconColor={choice.iconColor}
      onChange={(next) => {
        harness.choices.push(next);
        setChoice(next);
      }}
    />
  );
}

const params = new URLSearchParams(window.location.search);
const view = params.get('view');
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    {view === 'icon' ? (
      <div data-testid="icon-view">
        <Icon name={params.get('name')} color={params.get('color')} size={24} />
      </div>
    ) : (
      <PickerView />
    )}
  </StrictMode>,
);
