// The in-note find (and replace) bar.
import type { Editor } from '@tiptap/core';
import { useEffect, useReducer, useRef, useState } from 'react';

import {
  clearFind,
  findStateOf,
  findStep,
  replaceAll,
  replaceCurrent,
  setFindQuery,
} from '@/lib/editor';
import type { FindOptions } from '@/lib/editor';

export interface FindRequest {
  replace: boolean;
  text: string;
  /** Bumped by each request, so a repeated Ctrl+F refocuses the bar. */
  seq: number;
}

const SWITCHES: { key: keyof FindOptions; label: string; title: string }[] = [
  { key: 'caseSensitive', label: 'Aa', title: 'Match case' },
  { key: 'wholeWord', label: 'W', title: 'Whole word' },
  { key: 'regex', label: '.*', title: 'Regular expression' },
];

export function FindBar({
  editor,
  request,
  onClose,
}: {
  editor: Editor;
  request: FindRequest;
  onClose: () => void;
}) {
  const [query, setQuery] = useState(request.text);
  const [replacement, setReplacement] = useState('');
  const [showReplace, setShowReplace] = useState(request.replace);
  const [options, setOptions] = useState<FindOptions>({
    caseSensitive: false,
    wholeWord: false,
    regex: false,
  });
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (request.text) setQuery(request.text);
    // Ctrl+Alt+F shows or hides the replace field.
    if (request.replace) setShowReplace((shown) => (request.seq > 1 ? !shown : true));
    field.current?.focus();
    field.current?.select();
  }, [request]);

  useEffect(() => {
    if (editor.isDestroyed) return;
    setFindQuery(editor.view, query, options);
    // The first search runs before the transaction listener below is added.
    rerender();
  }, [editor, query, options]);

  useEffect(() => {
    editor.on('transaction', rerender);
    return () => {
      editor.off('transaction', rerender);
    };
  }, [editor]);

  const close = () => {
    if (!editor.isDestroyed) {
      clearFind(editor.view);
      editor.commands.focus();
    }
    onClose();
  };
  const closeRef = useRef(close);
  closeRef.current = close;

  // Escape in the note closes the bar too.
  useEffect(() => {
    const dom = editor.view.dom;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !event.defaultPrevented) closeRef.current();
    };
    dom.addEventListener('keydown', onKey);
    return () => dom.removeEventListener('keydown', onKey);
  }, [editor]);

  const find = findStateOf(editor.state);
  const position = find.matches.length ? `${find.current + 1} of ${find.matches.length}` : '0 of 0';
  const button = 'rounded px-1.5 py-0.5 hover:bg-surface-hover disabled:opacity-50';
  return (
    <div
      role="search"
      aria-label="Find in note"
      data-testid="find-bar"
      className="sticky top-0 z-10 ml-auto flex w-fit flex-col gap-1 rounded-b-md border border-t-0 border-line bg-surface p-2 text-sm text-fg shadow"
      onKeyDown={(event) => {
        if (event.key === 'Escape') {
          event.preventDefault();
          close();
        }
      }}
    >
      <div className="flex items-center gap-1">
        <input
          ref={field}
          aria-label="Find"
          placeholder="Find"
          value={query}
          onChange={(event) => setQuery(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') {
              event.preventDefault();
              findStep(editor.view, !event.shiftKey);
            }
          }}
          className="w-48 rounded border border-line bg-transparent px-2 py-0.5 outline-none"
        />
        {SWITCHES.map((each) => (
          <button
            key={each.key}
            type="button"
            title={each.title}
            aria-label={each.title}
            aria-pressed={options[each.key]}
            className={`${button} ${options[each.key] ? 'bg-surface-hover text-accent' : ''}`}
            onClick={() =>
              setOptions((current) => ({ ...current, [each.key]: !current[each.key] }))
            }
          >
            {each.label}
          </button>
        ))}
        <span
          data-testid="find-position"
          className="min-w-16 px-1 text-center text-xs text-fg-muted"
        >
          {position}
        </span>
        <button
          type="button"
          aria-label="Previous match"
          className={button}
          onClick={() => findStep(editor.view, false)}
        >
          ↑
        </button>
        <button
          type="button"
          aria-label="Next match"
          className={button}
          onClick={() => findStep(editor.view, true)}
        >
          ↓
        </button>
        <button type="button" aria-label="Close" className={button} onClick={close}>
          ×
        </button>
      </div>
      {showReplace ? (
        <div className="flex items-center gap-1">
          <input
            aria-label="Replace"
            placeholder="Replace"
            value={replacement}
            onChange={(event) => setReplacement(event.target.value)}
            onKeyDown={(event) => {
              if (event.key !== 'Enter') return;
              event.preventDefault();
              if (event.ctrlKey || event.metaKey) replaceAll(editor.view, replacement);
              else replaceCurrent(editor.view, replacement);
            }}
            className="w-48 rounded border border-line bg-transparent px-2 py-0.5 outline-none"
          />
          <button
            type="button"
            className={button}
            disabled={!find.matches.length}
            onClick={() => replaceCurrent(editor.view, replacement)}
          >
            Replace
          </button>
          <button
            type="button"
            className={button}
            disabled={!find.matches.length}
            onClick={() => replaceAll(editor.view, replacement)}
          >
            Replace All
          </button>
        </div>
      ) : null}
    </div>
  );
}
