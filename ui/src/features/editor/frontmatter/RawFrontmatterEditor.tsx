// The note's frontmatter as YAML text above the body: checked on every
// change, saved (replacing the block, with the current body) 500 ms after the
// last change or when the area loses focus.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { KeyboardEvent } from 'react';

import {
  dumpFrontmatter,
  frontmatterProblem,
  loadFrontmatter,
  noteFrontmatter,
  subscribeNoteFrontmatter,
  updateFrontmatter,
} from '@/lib/frontmatter';

import { indent, moveEntries, outdent } from './rawKeys';
import type { Edit } from './rawKeys';
import { loadYamlHighlighter } from './yamlHighlight';
import type { YamlToken } from './yamlHighlight';

export const RAW_SAVE_DELAY_MS = 500;
export const SAVE_FAILED = 'Could not save frontmatter.';

export interface RawFrontmatterEditorProps {
  workspaceId: string;
  workspacePath: string;
  customExtensions: string[];
  noteId: string;
  disabled: boolean;
  /** The body as the editor holds it now. */
  currentBody: () => string;
  cancelPendingBodySave: () => void;
  saveBodyNow: () => void;
}

const isDarkTheme = () => document.documentElement.getAttribute('theme-type') === 'dark';

function useYamlTokens(text: string): YamlToken[][] | null {
  const [tokens, setTokens] = useState<YamlToken[][] | null>(null);
  useEffect(() => {
    let live = true;
    loadYamlHighlighter()
      .then((highlight) => {
        if (live) setTokens(highlight(text, isDarkTheme()));
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [text]);
  return tokens;
}

export function RawFrontmatterEditor(props: RawFrontmatterEditorProps) {
  const { workspaceId, noteId } = props;
  const latest = useRef(props);
  latest.current = props;
  const area = useRef<HTMLTextAreaElement>(null);
  const [text, setText] = useState('');
  const [invalid, setInvalid] = useState<string | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  /** What the file holds, as this editor last knew it. */
  const stored = useRef('');
  /** Counts the user's edits: a save answers only for the edit it started from. */
  const edits = useRef(0);
  const savedEdit = useRef(0);
  /** The text of the save in flight or just done, recognised when it comes back. */
  const justSaved = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const textRef = useRef(text);
  textRef.current = text;

  // The note's frontmatter, and each later change of it from elsewhere.
  useEffect(() => {
    let live = true;
    const take = () => {
      noteFrontmatter(workspaceId, noteId)
        .then((incoming) => {
          if (!live) return;
          stored.current = incoming;
          if (incoming === justSaved.current) return;
          if (edits.current !== savedEdit.current) return;
          setText(incoming);
          setInvalid(null);
        })
        .catch(() => undefined);
    };
    edits.current = 0;
    savedEdit.current = 0;
    justSaved.current = null;
    setSaveError(null);
    take();
    const stop = subscribeNoteFrontmatter((id) => {
      if (id === noteId) take();
    });
    return () => {
      live = false;
      stop();
      clearTimeout(timer.current);
    };
  }, [workspaceId, noteId]);

  const save = useCallback(() => {
    clearTimeout(timer.current);
    timer.current = undefined;
    const current = textRef.current;
    if (frontmatterProblem(current) !== null) return;
    if (edits.current === savedEdit.current) return;
    const edit = edits.current;
    const options = latest.current;
    options.cancelPendingBodySave();
    const data = loadFrontmatter(current);
    // What the file will hold: its echo must not replace the text being typed.
    justSaved.current = dumpFrontmatter(data);
    updateFrontmatter({
      workspaceId: options.workspaceId,
      noteId: options.noteId,
      workspacePath: options.workspacePath,
      customExtensions: options.customExtensions,
      data,
      replace: true,
      body: options.currentBody(),
    }).then(
      () => {
        if (edits.current !== edit) return;
        savedEdit.current = edit;
        setSaveError(null);
      },
      (error: unknown) => {
        latest.current.saveBodyNow();
        if (edits.current !== edit) return;
        const message = error instanceof Error && error.message ? error.message : SAVE_FAILED;
        setSaveError(message);
      },
    );
  }, []);

  const change = (next: string) => {
    edits.current += 1;
    setText(next);
    const problem = frontmatterProblem(next);
    setInvalid(problem);
    clearTimeout(timer.current);
    timer.current = undefined;
    if (problem === null) timer.current = setTimeout(save, RAW_SAVE_DELAY_MS);
  };

  const apply = (edit: Edit | null) => {
    if (!edit) return;
    change(edit.text);
    requestAnimationFrame(() => area.current?.setSelectionRange(edit.start, edit.end));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    const { selectionStart: start, selectionEnd: end, value } = event.currentTarget;
    if (event.key === 'Tab' && !event.altKey && !event.ctrlKey && !event.metaKey) {
      event.preventDefault();
      apply(event.shiftKey ? outdent(value, start, end) : indent(value, start, end));
    } else if (event.altKey && (event.key === 'ArrowUp' || event.key === 'ArrowDown')) {
      event.preventDefault();
      apply(moveEntries(value, start, end, event.key === 'ArrowUp'));
    }
  };

  const tokens = useYamlTokens(text);
  const fence = <div className="font-mono text-sm text-fg-subtle select-none">---</div>;
  return (
    <div className="mx-auto max-w-3xl px-8 pt-6" data-testid="raw-frontmatter">
      {fence}
      <div className="relative min-h-[44px] font-mono text-sm leading-6">
        <pre
          aria-hidden="true"
          className="pointer-events-none m-0 min-h-[44px] p-1 break-words whitespace-pre-wrap text-fg"
        >
          {tokens
            ? tokens.map((line, index) => (
                <span key={index}>
                  {line.map((token, at) => (
                    <span key={at} style={{ color: token.color }}>
                      {token.content}
                    </span>
                  ))}
                  {'\n'}
                </span>
              ))
            : text}
          {/* Keeps room for a last empty line. */}
          {'\u200b'}
        </pre>
        <textarea
          ref={area}
          aria-label="Raw frontmatter"
          aria-invalid={invalid !== null}
          spellCheck={false}
          placeholder="property: value"
          value={text}
          disabled={props.disabled}
          onChange={(event) => change(event.target.value)}
          onBlur={save}
          onKeyDown={onKeyDown}
          className={`absolute inset-0 h-full w-full resize-none overflow-hidden border-0 bg-transparent p-1 break-words whitespace-pre-wrap text-transparent caret-fg outline-none placeholder:text-fg-subtle disabled:opacity-60 ${
            invalid !== null ? 'rounded ring-1 ring-red-500' : ''
          }`}
        />
      </div>
      {fence}
      {invalid !== null ? (
        <p role="alert" className="mt-1 text-xs text-red-500">
          {invalid}
        </p>
      ) : saveError !== null ? (
        <p role="alert" className="mt-1 text-xs text-red-500">
          {saveError}
        </p>
      ) : null}
    </div>
  );
}
