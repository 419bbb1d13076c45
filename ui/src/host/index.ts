import { hasHost, host } from './current';

export { CommandError } from './errors';
export type {
  BatchMetadata,
  Commands,
  EntryAndTimestamps,
  ExternalDocument,
  Events,
  FileEntry,
  FileTimestamps,
  FolderConfigRow,
  Invokable,
  NoteContent,
  Plugins,
  SavedContent,
  SlashCommand,
  SlashCommandsData,
  WindowActionAnswer,
  WorkspaceChange,
} from './commands';
export type { HostEvent, HostTransport, Unlisten } from './transport';
export { hasHost, installHost } from './current';
export { invoke, listen } from './invoke';
export { playMediaFrom } from './mediaSource';
export { useHostEvent } from './useHostEvent';
export { detectTransport } from './select';
export { MemoryHost } from './memory';
export * as currentWindow from './window';
export * as keyValueStore from './keyValueStore';

/** The label the host gave this window ("main", "ws-…", "note-…", …). */
export function windowLabel(): string {
  return host().label;
}

/** To every window, this one included, and the back end. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return host().emit(event, payload ?? null);
}

/** To the window with that label only. */
export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return host().emitTo(label, event, payload ?? null);
}

/** To the back end only. */
export function emitToApp(event: string, payload?: unknown): Promise<void> {
  return host().emitToApp(event, payload ?? null);
}

/** A URL the page can load the local file at `path` from. */
export function convertFileSrc(path: string): string {
  return host().convertFileSrc(path);
}

/** The outside addresses this run points elsewhere: only the loopback test host has any. */
export function endpointOverrides(): Readonly<Record<string, string>> {
  return hasHost() ? (host().endpointOverrides?.() ?? {}) : {};
}
