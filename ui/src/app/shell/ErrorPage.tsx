import type { ErrorComponentProps } from '@tanstack/react-router';
import { Copy } from 'lucide-react';
import { useEffect, useState } from 'react';

import { invoke } from '@/host';
import { OPEN_FEEDBACK_DIALOG } from '@/lib/store/commandActions';
import { useAppDispatch, useAppSelector } from '@/lib/store/hooks';

import { shouldResetAutomatically } from './errorRecovery';
import { clearPanesThen } from './goHome';

export interface ErrorPageProps {
  error: unknown;
  componentStack?: string | null;
  onGoHome(): void;
}

export function errorDetails(error: unknown, componentStack?: string | null): string {
  const message = error instanceof Error ? error.message : String(error);
  return [message, window.location.href, componentStack?.trim() ?? '']
    .filter((part) => part !== '')
    .join('\n\n');
}

export function ErrorPage({ error, componentStack, onGoHome }: ErrorPageProps) {
  const dispatch = useAppDispatch();
  const [copied, setCopied] = useState(false);
  const details = errorDetails(error, componentStack);
  const copy = () => {
    invoke('plugin:clipboard-manager|write_text', { text: details })
      .then(() => setCopied(true))
      .catch(() => undefined);
  };
  return (
    <div role="alert" className="mx-auto flex max-w-2xl flex-col gap-5 p-10 text-fg">
      <h1 className="text-2xl font-semibold">Hmm, an unexpected error occured!</h1>
      <section className="flex items-center justify-between gap-4">
        <span>1. Try Refreshing</span>
        <button
          className="rounded border border-line px-3 py-1"
          onClick={() => window.location.reload()}
        >
          Refresh
        </button>
      </section>
      <section className="flex items-center justify-between gap-4">
        <span>2. Go to workspace home</span>
        <button className="rounded border border-line px-3 py-1" onClick={onGoHome}>
          Go Home
        </button>
      </section>
      <section className="flex items-center justify-between gap-4">
        <span>3. Still having issues? Reach out</span>
        <button
          className="rounded border border-line px-3 py-1"
          onClick={() =>
            dispatch(
              OPEN_FEEDBACK_DIALOG({
                entryPoint: 'error_boundary',
                prefill: { type: 'bug', message: `\`\`\`\n${details}\n\`\`\`` },
              }),
            )
          }
        >
          Send Feedback
        </button>
      </section>
      <section className="flex flex-col gap-2">
        <div className="flex items-center justify-between">
          <h2 className="font-semibold">Error Details</h2>
          <button title="Copy Error" aria-label="Copy Error" onClick={copy}>
            <Copy size={16} />
          </button>
        </div>
        {copied ? <span className="text-sm text-fg-muted">Copied to clipboard</span> : null}
        <pre className="overflow-auto whitespace-pre-wrap rounded bg-surface-raised p-3 text-sm">
          {details}
        </pre>
      </section>
    </div>
  );
}

/** A route's error component: resets itself for transient errors, within the window's budget. */
export function RouteErrorPage({ error, reset, info }: ErrorComponentProps) {
  const [automatic] = useState(() => shouldResetAutomatically(error));
  const workspace = useAppSelector((state) => state.config.lastUsedWorkspace);
  useEffect(() => {
    if (!automatic) return undefined;
    const timer = setTimeout(reset, 0);
    return () => clearTimeout(timer);
  }, [automatic, reset]);
  if (automatic) return null;
  return (
    <ErrorPage
      error={error}
      componentStack={info?.componentStack}
      onGoHome={() => {
        clearPanesThen(workspace, () => {
          reset();
          window.history.pushState(null, '', '/');
          window.dispatchEvent(new PopStateEvent('popstate'));
        });
      }}
    />
  );
}
