// Every note's frontmatter in the current workspace, for lists, tags, pinning
// and locking: one cache per window, following the workspace, refreshed from
// the back end's index as notes change.
import { invoke } from '@/host';
import { isInboxNote } from '@/lib/files';

import { hasFlag, isHiddenKey, tryLoadFrontmatter } from './yaml';
import type { FrontmatterData } from './yaml';

export const MAX_PARSED = 5000;
export const RETRY_MS = 1000;

const INBOX_FIELDS = new Set([
  'appended_to',
  'converted_to',
  'created_at',
  'done',
  'done_at',
  'in_progress',
  'inbox_number',
  'vel.type',
  'pinned',
  'priority',
  'snoozed_until',
  'source',
  'title',
  'updated_at',
  'url',
]);

export type FrontmatterKind = 'raw' | 'parsed' | 'locked' | 'pinned' | 'tags' | 'properties';
const KINDS: FrontmatterKind[] = ['raw', 'parsed', 'locked', 'pinned', 'tags', 'properties'];

export interface IndexedFrontmatter {
  id: string;
  data: string;
}

/** Reads indexed frontmatter: all notes, or the given ones. */
export type FrontmatterReader = (
  workspaceId: string,
  workspacePath: string,
  ids: readonly string[] | null,
) => Promise<IndexedFrontmatter[]>;

interface Entry {
  raw: string;
  hash: number;
  tags: string[];
  keys: string[];
}

// FNV-1a: enough to tell a changed text from the same one.
function hashOf(text: string): number {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193);
  }
  return hash >>> 0;
}

function tagsOf(data: FrontmatterData | null): string[] {
  const tags = data?.tags;
  if (!Array.isArray(tags)) return [];
  return tags
    .filter((tag): tag is string => typeof tag === 'string')
    .map((tag) => tag.trim())
    .filter((tag) => tag !== '');
}

/** The back end's index; reads of given ids come with the property layer, so those read all. */
export const readIndexedFrontmatter: FrontmatterReader = (workspaceId, workspacePath) =>
  invoke('get_indexed_frontmatter', { workspaceId, rootDir: workspacePath });

export class FrontmatterCache {
  private ws: { id: string; path: string } | null = null;
  private generation = 0;
  private entries = new Map<string, Entry>();
  private parsed = new Map<string, FrontmatterData | null>();
  private lockedIds = new Set<string>();
  private pinnedIds = new Set<string>();
  private counts = new Map<string, number>();
  private versions: Record<FrontmatterKind, number> = {
    raw: 0,
    parsed: 0,
    locked: 0,
    pinned: 0,
    tags: 0,
    properties: 0,
  };
  private listeners = new Map<FrontmatterKind, Set<() => void>>();
  private snapshots = new Map<FrontmatterKind, { version: number; value: unknown }>();
  private pending = new Set<string>();
  private fullPending = false;
  private running = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private readyFlag = false;
  private failedFlag = false;

  constructor(private readonly read: FrontmatterReader = readIndexedFrontmatter) {}

  get workspaceId(): string | null {
    return this.ws?.id ?? null;
  }

  get ready(): boolean {
    return this.readyFlag;
  }

  /** Ready with nothing: the last full read failed and none has succeeded since. */
  get loadFailed(): boolean {
    return this.failedFlag;
  }

  /** Follows the workspace: a new one starts over with a full load. */
  ensure(workspaceId: string, workspacePath: string): void {
    if (this.ws?.id === workspaceId && this.ws.path === workspacePath) return;
    this.ws = { id: workspaceId, path: workspacePath };
    this.generation += 1;
    clearTimeout(this.timer);
    this.timer = undefined;
    this.running = false;
    this.pending.clear();
    this.fullPending = false;
    this.clear();
    this.readyFlag = false;
    this.failedFlag = false;
    this.notify(KINDS);
    void this.load(this.generation);
  }

  /** An index change: the given ids, or everything when none are given. */
  changed(workspaceId: string, ids?: readonly string[] | null): void {
    if (workspaceId !== this.ws?.id) return;
    if (!ids || ids.length === 0) this.fullPending = true;
    else for (const id of ids) this.pending.add(id);
    this.schedule(0);
  }

  subscribe(kind: FrontmatterKind, listener: () => void): () => void {
    let set = this.listeners.get(kind);
    if (!set) {
      set = new Set();
      this.listeners.set(kind, set);
    }
    set.add(listener);
    return () => set.delete(listener);
  }

  version(kind: FrontmatterKind): number {
    return this.versions[kind];
  }

  rawOf(id: string): string | undefined {
    return this.entries.get(id)?.raw;
  }

  /** The parsed mapping; dropped ones are parsed again. Null for YAML that does not parse. */
  parsedOf(id: string): FrontmatterData | null | undefined {
    if (this.parsed.has(id)) {
      const data = this.parsed.get(id)!;
      this.parsed.delete(id);
      this.parsed.set(id, data);
      return data;
    }
    const entry = this.entries.get(id);
    if (!entry) return undefined;
    return this.remember(id, tryLoadFrontmatter(entry.raw));
  }

  lockedSnapshot(): ReadonlySet<string> {
    return this.snapshot('locked', () => new Set(this.lockedIds));
  }

  pinnedSnapshot(): ReadonlySet<string> {
    return this.snapshot('pinned', () => new Set(this.pinnedIds));
  }

  tagsSnapshot(): ReadonlyMap<string, readonly string[]> {
    return this.snapshot(
      'tags',
      () =>
        new Map(
          [...this.entries]
            .filter(([, entry]) => entry.tags.length > 0)
            .map(([id, e]) => [id, e.tags]),
        ),
    );
  }

  propertyCountsSnapshot(): ReadonlyMap<string, number> {
    return this.snapshot('properties', () => new Map(this.counts));
  }

  rawSnapshot(): ReadonlyMap<string, string> {
    return this.snapshot(
      'raw',
      () => new Map([...this.entries].map(([id, entry]) => [id, entry.raw])),
    );
  }

  parsedSnapshot(): ReadonlyMap<string, FrontmatterData | null> {
    return this.snapshot(
      'parsed',
      () => new Map([...this.entries.keys()].map((id) => [id, this.parsedOf(id) ?? null])),
    );
  }

  private snapshot<T>(kind: FrontmatterKind, build: () => T): T {
    const kept = this.snapshots.get(kind);
    if (kept && kept.version === this.versions[kind]) return kept.value as T;
    const value = build();
    this.snapshots.set(kind, { version: this.versions[kind], value });
    return value;
  }

  private remember(id: string, data: FrontmatterData | null): FrontmatterData | null {
    this.parsed.delete(id);
    this.parsed.set(id, data);
    while (this.parsed.size > MAX_PARSED) {
      const oldest = this.parsed.keys().next().value as string;
      this.parsed.delete(oldest);
    }
    return data;
  }

  private clear(): void {
    this.entries.clear();
    this.parsed.clear();
    this.lockedIds.clear();
    this.pinnedIds.clear();
    this.counts.clear();
  }

  private notify(kinds: Iterable<FrontmatterKind>): void {
    const unique = new Set(kinds);
    for (const kind of unique) this.versions[kind] += 1;
    for (const kind of unique)
      for (const listener of [...(this.listeners.get(kind) ?? [])]) listener();
  }

  private async load(generation: number): Promise<void> {
    const ws = this.ws!;
    let rows: IndexedFrontmatter[];
    try {
      rows = await this.read(ws.id, ws.path, null);
    } catch {
      if (generation !== this.generation) return;
      this.readyFlag = true;
      this.failedFlag = true;
      this.notify(KINDS);
      this.fullPending = true;
      this.schedule(RETRY_MS);
      return;
    }
    if (generation !== this.generation) return;
    this.clear();
    for (const row of rows) this.put(row.id, row.data);
    this.readyFlag = true;
    this.notify(KINDS);
  }

  private schedule(delay: number): void {
    if (this.running || this.timer !== undefined) return;
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.refresh();
    }, delay);
  }

  private async refresh(): Promise<void> {
    const ws = this.ws;
    if (!ws || (!this.fullPending && this.pending.size === 0)) return;
    const generation = this.generation;
    const full = this.fullPending;
    const ids = [...this.pending];
    this.fullPending = false;
    this.pending.clear();
    this.running = true;
    let rows: IndexedFrontmatter[];
    try {
      rows = await this.read(ws.id, ws.path, full ? null : ids);
    } catch {
      if (generation !== this.generation) return;
      this.running = false;
      if (full) this.fullPending = true;
      for (const id of ids) this.pending.add(id);
      this.schedule(RETRY_MS);
      return;
    }
    if (generation !== this.generation) return;
    this.running = false;
    const changed = new Set<FrontmatterKind>();
    const returned = new Set<string>();
    for (const row of rows) {
      returned.add(row.id);
      for (const kind of this.put(row.id, row.data)) changed.add(kind);
    }
    const gone = full ? [...this.entries.keys()] : ids;
    for (const id of gone) {
      if (!returned.has(id)) for (const kind of this.remove(id)) changed.add(kind);
    }
    if (!this.readyFlag || (full && this.failedFlag)) {
      this.readyFlag = true;
      this.failedFlag = false;
      for (const kind of KINDS) changed.add(kind);
    }
    this.notify(changed);
    // Changes that came while this read ran.
    if (this.fullPending || this.pending.size > 0) this.schedule(0);
  }

  /** Stores one note's text; answers the kinds it changed. */
  private put(id: string, raw: string): FrontmatterKind[] {
    const hash = hashOf(raw);
    const old = this.entries.get(id);
    if (old && old.hash === hash && old.raw === raw) return [];
    const data = this.remember(id, tryLoadFrontmatter(raw));
    const entry: Entry = {
      raw,
      hash,
      tags: tagsOf(data),
      keys: Object.keys(data ?? {}).filter(
        (key) => !isHiddenKey(key) && !(isInboxNote(id) && INBOX_FIELDS.has(key)),
      ),
    };
    const changed: FrontmatterKind[] = ['raw', 'parsed'];
    if (old) this.uncount(old);
    this.entries.set(id, entry);
    this.count(entry);
    if (old?.keys.join('\u0000') !== entry.keys.join('\u0000')) changed.push('properties');
    if (old?.tags.join('\u0000') !== entry.tags.join('\u0000')) changed.push('tags');
    if (this.setFlag(this.lockedIds, id, hasFlag(raw, 'locked'))) changed.push('locked');
    if (this.setFlag(this.pinnedIds, id, hasFlag(raw, 'pinned'))) changed.push('pinned');
    return changed;
  }

  private remove(id: string): FrontmatterKind[] {
    const old = this.entries.get(id);
    if (!old) return [];
    this.uncount(old);
    this.entries.delete(id);
    this.parsed.delete(id);
    const changed: FrontmatterKind[] = ['raw', 'parsed'];
    if (old.keys.length > 0) changed.push('properties');
    if (old.tags.length > 0) changed.push('tags');
    if (this.setFlag(this.lockedIds, id, false)) changed.push('locked');
    if (this.setFlag(this.pinnedIds, id, false)) changed.push('pinned');
    return changed;
  }

  private setFlag(set: Set<string>, id: string, on: boolean): boolean {
    if (set.has(id) === on) return false;
    if (on) set.add(id);
    else set.delete(id);
    return true;
  }

  private count(entry: Entry): void {
    for (const key of entry.keys) this.counts.set(key, (this.counts.get(key) ?? 0) + 1);
  }

  private uncount(entry: Entry): void {
    for (const key of entry.keys) {
      const left = (this.counts.get(key) ?? 0) - 1;
      if (left > 0) this.counts.set(key, left);
      else this.counts.delete(key);
    }
  }
}

/** The window's cache. */
export const frontmatterCache = new FrontmatterCache();

/** The folders whose configuration is pinned. */
export function pinnedFolderIds(configs: Readonly<Record<string, { pinned?: unknown }>>): string[] {
  return Object.entries(configs)
    .filter(([, config]) => config.pinned === true)
    .map(([id]) => id);
}
