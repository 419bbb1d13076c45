// The workspace's AI slash commands: read once into the query cache (keyed by
// the workspace folder) and changed one at a time, each change writing the
// whole list and updating the cache only once the write succeeded.
import type { QueryClient } from '@tanstack/react-query';

import { invoke } from '@/host';
import type { SlashCommand } from '@/host';

export const slashCommandsKey = (workspacePath: string) => ['slashCommands', workspacePath];

export async function readSlashCommands(workspacePath: string): Promise<SlashCommand[]> {
  await invoke('ensure_slash_commands_file', { workspacePath });
  const data = await invoke('read_slash_commands', { workspacePath });
  return data.commands;
}

export const slashCommandsQuery = (workspacePath: string) => ({
  queryKey: slashCommandsKey(workspacePath),
  queryFn: () => readSlashCommands(workspacePath),
});

export type SlashCommandChange =
  | { kind: 'add'; name: string; prompt: string }
  | { kind: 'update'; id: string; name?: string; prompt?: string }
  | { kind: 'delete'; id: string };

function changed(commands: SlashCommand[], change: SlashCommandChange): SlashCommand[] {
  switch (change.kind) {
    case 'add':
      return [...commands, { id: crypto.randomUUID(), name: change.name, prompt: change.prompt }];
    case 'update':
      return commands.map((command) =>
        command.id === change.id
          ? {
              id: command.id,
              name: change.name ?? command.name,
              prompt: change.prompt ?? command.prompt,
            }
          : command,
      );
    case 'delete':
      return commands.filter((command) => command.id !== change.id);
  }
}

const queues = new Map<string, Promise<unknown>>();

/**
 * Applies a change after every change asked before it; answers the written
 * list. A failed write leaves the cache as it was and rejects.
 */
export function changeSlashCommands(
  client: QueryClient,
  workspacePath: string,
  change: SlashCommandChange,
): Promise<SlashCommand[]> {
  const previous = queues.get(workspacePath) ?? Promise.resolve();
  const run = previous
    .catch(() => undefined)
    .then(async () => {
      const current = await client.fetchQuery(slashCommandsQuery(workspacePath));
      const next = changed(current, change);
      await invoke('write_slash_commands', { workspacePath, commands: { commands: next } });
      client.setQueryData(slashCommandsKey(workspacePath), next);
      return next;
    });
  queues.set(workspacePath, run);
  return run;
}
