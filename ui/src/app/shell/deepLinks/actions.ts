// The link actions: open, daily, search, create and getCurrentNote.
import { invoke } from '@/host';
import { putFile } from '@/lib/db';
import { weekStartOf } from '@/lib/dates';
import { noteOpenLink } from '@/lib/deepLinkUrl';
import {
  DeepLinkError,
  createLinkNoteId,
  dailyTarget,
  isSafeLinkNoteId,
  openLinkNoteId,
  writeOptionsOf,
} from '@/lib/deepLinks';
import type { ParsedDeepLink } from '@/lib/deepLinks';
import { currentFileWorkspace, newNoteFileName, withoutMd } from '@/lib/files';
import type { FileWorkspace } from '@/lib/files';
import { notesRouteOf } from '@/lib/routes';
import { UPDATE_SIDEBAR } from '@/lib/store/actions';
import { PREFILL_WORKSPACE_SEARCH, SHOW_SEARCH_DRAWER } from '@/lib/store/commandActions';
import { workspaceSetting } from '@/lib/store/selectors';

import { actionSlots } from '../../chrome/actionSlots';

import type { DeepLinkEnv } from './env';
import { ACTION_LABELS, dailyData, referencedText, templateText, writeLinkText } from './linkText';

type Data = Record<string, string | null | undefined>;

const SAVE_FAILED = 'Error saving file';

async function openNote(
  uuid: string,
  fileId: string,
  extra: { isNew?: boolean; openedViaNavigation?: boolean } = {},
): Promise<void> {
  await actionSlots.openTab?.(uuid, {
    fileId,
    contentType: 'file',
    title: withoutMd(fileId.slice(fileId.lastIndexOf('/') + 1)),
    forceCreate: true,
    ...extra,
  });
}

function openAction(env: DeepLinkEnv, link: ParsedDeepLink, uuid: string, name: string): Data {
  const path = link.params.path;
  if (!path) {
    throw new DeepLinkError('missing_parameter', "Missing path parameter for 'open' action");
  }
  const id = openLinkNoteId(path);
  env.navigate(notesRouteOf(uuid));
  void openNote(uuid, id).catch(() => undefined);
  return { path: id, workspace: name };
}

async function dailyAction(
  env: DeepLinkEnv,
  link: ParsedDeepLink,
  ws: FileWorkspace,
  name: string,
): Promise<Data> {
  const { date, content, template } = link.params;
  if (!date) {
    throw new DeepLinkError('missing_parameter', "Missing date parameter for 'daily' action");
  }
  const weekStartsOn = weekStartOf(workspaceSetting(ws.record, 'interface', 'weekStartsOn', 1));
  let target;
  try {
    target = dailyTarget(date, new Date(), weekStartsOn);
  } catch {
    throw new DeepLinkError('invalid_date', `Could not parse date: "${date}"`);
  }
  env.navigate(notesRouteOf(ws.uuid));
  const options = writeOptionsOf(link.params);
  let text = content ?? '';
  if (template) text = (await templateText(ws, template)) ?? text;
  let action: string = 'opened';
  if (text) {
    try {
      action = await writeLinkText(ws, target.id, text, options);
    } catch {
      throw new DeepLinkError('save_failed', SAVE_FAILED);
    }
    env.notices.success(`${ACTION_LABELS[action as keyof typeof ACTION_LABELS]}: ${target.label}`);
  }
  if (options.openAfter) {
    void openNote(ws.uuid, target.id, {
      openedViaNavigation: true,
      isNew: action === 'created',
    }).catch(() => undefined);
  }
  return { path: target.id, ...dailyData(target), workspace: name, action };
}

function searchAction(env: DeepLinkEnv, link: ParsedDeepLink, uuid: string): Data {
  const query = link.params.query ?? '';
  env.dispatch(UPDATE_SIDEBAR({ type: 'global', isOpen: true }));
  env.dispatch(
    PREFILL_WORKSPACE_SEARCH({
      searchTerm: query,
      filters: { caseSensitive: false, matchWhole: false },
    }),
  );
  env.dispatch(SHOW_SEARCH_DRAWER());
  return { query, workspace: uuid };
}

/** The link's text: a found template, else the referenced file or page (if allowed), else `content`. */
async function createText(
  env: DeepLinkEnv,
  link: ParsedDeepLink,
  ws: FileWorkspace,
  noteLabel: string,
): Promise<string> {
  const { template, contentReference, content } = link.params;
  if (template) {
    const found = await templateText(ws, template);
    if (found !== null) return found;
  }
  if (contentReference) {
    // Any page can open a link: nothing is read from the disk or the network unasked.
    if (!(await env.confirmInsert(contentReference, noteLabel))) {
      throw new DeepLinkError('unknown_error', 'Cancelled', false);
    }
    const referenced = await referencedText(contentReference);
    if (referenced !== null) return referenced;
  }
  return content ?? '';
}

async function createAction(
  env: DeepLinkEnv,
  link: ParsedDeepLink,
  ws: FileWorkspace,
  name: string,
): Promise<Data> {
  env.navigate(notesRouteOf(ws.uuid));
  const options = writeOptionsOf(link.params);
  const path = link.params.path;
  if (!path) {
    const text = await createText(env, link, ws, 'a new note');
    let entryId: string;
    try {
      const fileName = newNoteFileName(ws.settings, new Date());
      const args: { path: string; baseDir: string; fileName?: string } = {
        path: ws.path,
        baseDir: ws.path,
      };
      if (fileName !== undefined) args.fileName = fileName;
      const [entry] = await invoke('create_untitled', args);
      await putFile(entry, ws.uuid);
      entryId = entry.id;
      if (text) await writeLinkText(ws, entry.id, text, { ...options, fresh: true });
    } catch {
      throw new DeepLinkError('save_failed', 'Error creating untitled note');
    }
    env.notices.success(`Created: ${withoutMd(entryId.slice(entryId.lastIndexOf('/') + 1))}`);
    if (options.openAfter) void openNote(ws.uuid, entryId, { isNew: true }).catch(() => undefined);
    return { path: entryId, workspace: name, action: 'created' };
  }
  const id = createLinkNoteId(path, ws.settings.allowedExternalFileExtensions);
  if (!isSafeLinkNoteId(id)) throw new DeepLinkError('save_failed', SAVE_FAILED);
  const text = await createText(env, link, ws, withoutMd(id));
  let action;
  try {
    action = await writeLinkText(ws, id, text, options);
  } catch {
    throw new DeepLinkError('save_failed', SAVE_FAILED);
  }
  env.notices.success(`${ACTION_LABELS[action]}: ${withoutMd(id)}`);
  if (options.openAfter) {
    void openNote(ws.uuid, id, { isNew: action === 'created' }).catch(() => undefined);
  }
  return { path: id, workspace: name, action };
}

async function currentNoteAction(uuid: string, name: string): Promise<Data> {
  const tab = await actionSlots.focusedTab?.(uuid);
  if (!tab || tab.contentType !== 'file' || !tab.fileId) {
    throw new DeepLinkError('file_not_found', 'No note is currently open', false);
  }
  return { url: noteOpenLink(tab.fileId, name), title: tab.title || tab.fileId };
}

/** Runs the link's action in workspace `uuid` (now this window's); answers the reply's data. */
export async function runAction(
  env: DeepLinkEnv,
  link: ParsedDeepLink,
  uuid: string,
): Promise<Data> {
  const name = env.getState().config.workspaces[uuid]?.name ?? '';
  switch (link.action) {
    case 'open':
      return openAction(env, link, uuid, name);
    case 'search':
      return searchAction(env, link, uuid);
    case 'getCurrentNote':
      return currentNoteAction(uuid, name);
    case 'daily':
    case 'create': {
      let ws: FileWorkspace;
      try {
        ws = currentFileWorkspace();
      } catch {
        throw new DeepLinkError('workspace_not_found', 'Workspace not found');
      }
      return link.action === 'daily'
        ? dailyAction(env, link, ws, name)
        : createAction(env, link, ws, name);
    }
    default:
      throw new DeepLinkError('unknown_action', `Unknown deep link action: ${link.action}`);
  }
}
