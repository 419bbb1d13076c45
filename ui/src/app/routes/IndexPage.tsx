import { useNavigate } from '@tanstack/react-router';
import { useEffect } from 'react';

import { SET_LAST_USED_WORKSPACE } from '@/lib/store/actions';
import { useAppDispatch, useAppSelector } from '@/lib/store/hooks';
import { workspacesByOrder } from '@/lib/store/selectors';
import type { WorkspaceRecord } from '@/lib/store/types';
import { notesRouteOf } from '@/lib/routes';
import { LAST_USED_WORKSPACE_KEY, lastUsedWorkspaceUuid, readJson } from '@/lib/storage';

import logoUrl from '../../assets/logo.svg';

/** Where "/" moves on to: the current workspace, else the stored last one, else the first by order. */
export function indexTarget(
  workspaces: Record<string, WorkspaceRecord>,
  current: string,
  storedLastUsed: unknown,
): string | null {
  if (workspaces[current]) return current;
  const stored = lastUsedWorkspaceUuid(storedLastUsed);
  if (stored && workspaces[stored]) return stored;
  return workspacesByOrder(workspaces)[0]?.uuid ?? null;
}

function Welcome() {
  const navigate = useNavigate();
  return (
    <div className="flex h-full items-center justify-center gap-16 p-10" data-testid="welcome">
      <div className="flex max-w-md flex-col gap-4">
        <img src={logoUrl} alt="Vellaris" width={128} height={128} className="h-32 w-32" />
        <h1 className="text-3xl font-semibold">Writing without friction.</h1>
        <p className="text-fg-muted">Your private workspace for writing and thinking.</p>
        <p className="text-fg-muted">Local-first. Markdown-native. Always yours.</p>
        <div>
          <button
            type="button"
            className="rounded bg-accent-strong px-4 py-2 text-white outline-none focus-visible:ring-2 focus-visible:ring-[var(--color-border-accent)] focus-visible:ring-offset-2"
            onClick={() => {
              navigate({ to: '/workspace/create' }).catch(() => undefined);
            }}
          >
            Get started
          </button>
        </div>
      </div>
      <div
        aria-hidden="true"
        className="hidden h-80 w-96 rounded-xl border border-line bg-surface-raised md:block"
      />
    </div>
  );
}

export default function IndexPage() {
  const dispatch = useAppDispatch();
  const navigate = useNavigate();
  const workspaces = useAppSelector((state) => state.workspace);
  const current = useAppSelector((state) => state.config.lastUsedWorkspace);
  const empty = Object.keys(workspaces).length === 0;
  const target = empty
    ? null
    : indexTarget(workspaces, current, readJson(window.localStorage, LAST_USED_WORKSPACE_KEY));

  useEffect(() => {
    if (empty && current) dispatch(SET_LAST_USED_WORKSPACE({ uuid: '' }));
  }, [empty, current, dispatch]);
  useEffect(() => {
    if (target) navigate({ to: notesRouteOf(target), replace: true }).catch(() => undefined);
  }, [target, navigate]);

  return empty ? <Welcome /> : null;
}
