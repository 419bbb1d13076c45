// Taking one `vellaris://` link: which window acts, waiting until it can,
// the workspace the link names, the action and the x-callback reply.
import { invoke, windowLabel } from '@/host';
import { callbackUrl, errorCallbackUrl, isDeepLinkUrl } from '@/lib/deepLinks';
import { DeepLinkError, INVALID_SCHEME_TEXT, LinkGate, parseDeepLink } from '@/lib/deepLinks';
import type { DeepLinkResult, ParsedDeepLink } from '@/lib/deepLinks';
import { isCreateRoute, isNotePopout, isWorkspaceRoute, notesRouteOf } from '@/lib/routes';
import { SET_LAST_USED_WORKSPACE } from '@/lib/store/actions';

import type { AppState } from '../../store/savedSlices';

import { runAction } from './actions';
import type { DeepLinkEnv } from './env';

export const POLL_MS = 100;
export const SETTLE_MS = 500;
/** A window that never becomes ready gives the link up instead of polling for ever. */
export const READY_DEADLINE_MS = 120_000;

const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

const isKnown = (state: AppState, uuid: string) => Boolean(uuid && state.config.workspaces[uuid]);

function shellReady(state: AppState, path: string): boolean {
  return (
    Object.keys(state.config.workspaces).length > 0 &&
    isKnown(state, state.config.lastUsedWorkspace) &&
    !state.appCommands.isWorkspaceIndexing &&
    state.config.onboarded &&
    isWorkspaceRoute(path) &&
    !isCreateRoute(path)
  );
}

/** Polls until the shell can act (stepping off "/" once); false past the deadline. */
async function waitForShell(env: DeepLinkEnv): Promise<boolean> {
  let navigated = false;
  const deadline = Date.now() + READY_DEADLINE_MS;
  while (Date.now() < deadline) {
    const state = env.getState();
    const path = env.pathname();
    if (
      !navigated &&
      path === '/' &&
      Object.keys(state.config.workspaces).length > 0 &&
      state.config.lastUsedWorkspace
    ) {
      navigated = true;
      env.navigate(`/workspace/${encodeURIComponent(state.config.lastUsedWorkspace)}/notes`);
    }
    if (shellReady(state, path)) {
      await sleep(SETTLE_MS);
      return true;
    }
    await sleep(POLL_MS);
  }
  return false;
}

async function waitForWorkspace(env: DeepLinkEnv, uuid: string): Promise<void> {
  const deadline = Date.now() + READY_DEADLINE_MS;
  for (;;) {
    const state = env.getState();
    const ready =
      state.config.lastUsedWorkspace === uuid &&
      Boolean(state.workspace[uuid]) &&
      !state.appCommands.isWorkspaceIndexing;
    if (ready || Date.now() >= deadline) return;
    await sleep(POLL_MS);
  }
}

/** Whether this window is the one a link without a workspace is for. */
async function isAmbientTarget(): Promise<boolean> {
  try {
    return (await invoke('deep_link_ambient_target_window', {})) === windowLabel();
  } catch {
    return invoke('plugin:window|is_focused', {}).catch(() => false);
  }
}

function reply(link: ParsedDeepLink, result: DeepLinkResult): void {
  let url: string | null = null;
  if (result.success && link.xSuccess) url = callbackUrl(link.xSuccess, result.data);
  if (!result.success && link.xError) {
    url = errorCallbackUrl(link.xError, result.errorCode, result.errorMessage);
  }
  // The caller's own return address, opened as the host's opener allows it.
  if (url) invoke('plugin:opener|open_url', { url }).catch(() => undefined);
}

function failure(env: DeepLinkEnv, link: ParsedDeepLink | null, error: DeepLinkError) {
  if (error.toast) env.notices.error(error.message);
  if (link) reply(link, { success: false, errorCode: error.code, errorMessage: error.message });
}

/**
 * Chooses the workspace: by name (handed to its own window when another
 * shows it), else the current one. Null when the link went to another window.
 */
async function chooseWorkspace(env: DeepLinkEnv, link: ParsedDeepLink, url: string) {
  const name = link.params.workspace?.trim() ? link.params.workspace : null;
  if (name === null) {
    const state = env.getState();
    const uuid = state.config.lastUsedWorkspace;
    if (!isKnown(state, uuid))
      throw new DeepLinkError('workspace_not_found', 'No workspace available');
    return uuid;
  }
  const found = Object.values(env.getState().config.workspaces).find((ws) => ws.name === name);
  if (!found) throw new DeepLinkError('workspace_not_found', `Workspace "${name}" not found`);
  const answer = await invoke('switch_workspace_or_focus_existing', { workspaceUuid: found.uuid });
  if (answer.action === 'focused-existing' && answer.window_label !== windowLabel()) {
    await invoke('forward_deep_link_to_window', { windowLabel: answer.window_label, url });
    return null;
  }
  if (env.getState().config.lastUsedWorkspace !== found.uuid) {
    env.dispatch(SET_LAST_USED_WORKSPACE({ uuid: found.uuid }));
    // The route names the window's workspace too: it follows, or it would switch back.
    env.navigate(notesRouteOf(found.uuid));
    await waitForWorkspace(env, found.uuid);
  }
  return found.uuid;
}

export class DeepLinkHandler {
  private readonly gate = new LinkGate();

  constructor(private readonly env: DeepLinkEnv) {}

  async handle(url: string, forwarded = false): Promise<void> {
    const env = this.env;
    if (typeof url !== 'string' || this.gate.accept(url, Date.now()) !== 'accepted') return;
    if (!isDeepLinkUrl(url)) {
      env.notices.error(INVALID_SCHEME_TEXT);
      return;
    }
    if (isNotePopout(env.pathname())) return;
    let link: ParsedDeepLink | null = null;
    try {
      link = parseDeepLink(url);
      if (!forwarded && !link.params.workspace?.trim() && !(await isAmbientTarget())) return;
      if (!(await waitForShell(env))) return;
      const uuid = await chooseWorkspace(env, link, url);
      if (uuid === null) return;
      const data = await runAction(env, link, uuid);
      reply(link, { success: true, data });
    } catch (error) {
      failure(
        env,
        link,
        error instanceof DeepLinkError
          ? error
          : new DeepLinkError('unknown_error', 'Invalid deep link URL format'),
      );
    }
  }
}
