import { useNavigate } from '@tanstack/react-router';
import { useEffect, useRef, useState } from 'react';

import { invoke, listen } from '@/host';
import { notice } from '@/lib/notices';

import { useAppStateStore } from '../../store/hooks';
import type { AppStore } from '../../store/createAppStore';

import { DeepLinkHandler } from './handleDeepLink';

export const INITIAL_LINK_KEY = 'vellaris_initial_deeplink_checked';

interface Question {
  source: string;
  note: string;
  answer(allowed: boolean): void;
}

/** The window's current router, store and question box, for listeners that outlive renders. */
const live: {
  navigate: ((path: string) => void) | null;
  store: AppStore | null;
  ask: ((question: Question) => void) | null;
} = { navigate: null, store: null, ask: null };

const handler = new DeepLinkHandler({
  getState: () => {
    if (!live.store) throw new Error('The store is not ready');
    return live.store.getState();
  },
  dispatch: (action) => live.store?.dispatch(action),
  navigate: (path) => live.navigate?.(path),
  pathname: () => window.location.pathname,
  notices: { success: (text) => notice.success(text), error: (text) => notice.error(text) },
  confirmInsert: (source, note) =>
    new Promise<boolean>((answer) => {
      if (!live.ask) answer(false);
      else live.ask({ source, note, answer });
    }),
});

let listening = false;

/** Listens for links once per window session; the launching link once per browser session. */
async function startListening(): Promise<void> {
  if (listening) return;
  listening = true;
  await listen('deep-link://new-url', ({ payload }) => {
    const first: unknown = Array.isArray(payload) ? payload[0] : undefined;
    if (typeof first === 'string') void handler.handle(first);
  });
  await listen('vellaris://deep-link-forward', ({ payload }) => {
    if (typeof payload === 'string') void handler.handle(payload, true);
  });
  if (sessionStorage.getItem(INITIAL_LINK_KEY) !== null) return;
  // Marked before asking, so a reload never takes the launching link again.
  sessionStorage.setItem(INITIAL_LINK_KEY, 'true');
  const urls = await invoke('plugin:deep-link|get_current', {}).catch(() => null);
  const first = Array.isArray(urls) ? urls[0] : undefined;
  if (typeof first === 'string') void handler.handle(first);
}

function ConfirmInsertDialog({ question, onDone }: { question: Question; onDone(): void }) {
  const cancelRef = useRef<HTMLButtonElement>(null);
  useEffect(() => cancelRef.current?.focus(), []);
  const answer = (allowed: boolean) => {
    question.answer(allowed);
    onDone();
  };
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40">
      <div
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="deep-link-insert-title"
        className="w-[460px] max-w-[90vw] rounded-lg bg-surface p-5 text-fg shadow-xl"
        onKeyDown={(event) => {
          if (event.key === 'Escape') answer(false);
        }}
      >
        <h2 id="deep-link-insert-title" className="text-sm break-words">
          Insert the contents of {question.source} into {question.note}?
        </h2>
        <div className="mt-5 flex justify-end gap-2">
          <button
            ref={cancelRef}
            type="button"
            className="rounded px-3 py-1.5 text-sm"
            onClick={() => answer(false)}
          >
            Cancel
          </button>
          <button
            type="button"
            className="rounded bg-accent px-3 py-1.5 text-sm text-white"
            onClick={() => answer(true)}
          >
            Insert
          </button>
        </div>
      </div>
    </div>
  );
}

/** Takes `vellaris://` links in this window (mounted with the deferred event bridges). */
export function DeepLinkService() {
  const navigate = useNavigate();
  const store = useAppStateStore();
  const [questions, setQuestions] = useState<Question[]>([]);
  const pending = useRef<Question[]>([]);
  pending.current = questions;
  live.navigate = (path) => {
    navigate({ to: path }).catch(() => undefined);
  };
  live.store = store;
  useEffect(() => {
    live.ask = (question) => setQuestions((list) => [...list, question]);
    void startListening();
    return () => {
      live.ask = null;
      // A link still waiting for an answer is refused, never left hanging.
      for (const question of pending.current) question.answer(false);
    };
  }, []);
  const [question] = questions;
  return question ? (
    <ConfirmInsertDialog
      key={`${question.source}\n${question.note}`}
      question={question}
      onDone={() => setQuestions((list) => list.slice(1))}
    />
  ) : null;
}
