import { QueryClient } from '@tanstack/react-query';
import { beforeEach, describe, expect, it } from 'vitest';

import { installHost, MemoryHost } from '@/host';
import type { SlashCommand } from '@/host';

import { changeSlashCommands, slashCommandsKey } from './aiSlashCommands';

const WS = '/ws';

describe('AI slash commands', () => {
  let host: MemoryHost;
  let file: SlashCommand[];
  let failWrites: boolean;

  beforeEach(() => {
    file = [{ id: 'summarise', name: 'Summarise', prompt: 'Sum up' }];
    failWrites = false;
    host = new MemoryHost()
      .handle('ensure_slash_commands_file', () => null)
      .handle('read_slash_commands', () => ({ commands: structuredClone(file) }))
      .handle('write_slash_commands', (args) => {
        if (failWrites) throw new Error('disk full');
        file = (args.commands as { commands: SlashCommand[] }).commands;
        return null;
      });
    installHost(host.window('main'));
  });

  it('runs changes one after another, each writing the whole list and the cache', async () => {
    const client = new QueryClient();
    const added = changeSlashCommands(client, WS, { kind: 'add', name: 'Fix', prompt: 'Fix it' });
    const renamed = changeSlashCommands(client, WS, {
      kind: 'update',
      id: 'summarise',
      name: 'Sum',
    });
    const removed = changeSlashCommands(client, WS, { kind: 'delete', id: 'summarise' });
    await Promise.all([added, renamed, removed]);
    const writes = host
      .callsOf('write_slash_commands')
      .map((call) =>
        (call.args.commands as { commands: SlashCommand[] }).commands.map((c) => c.name),
      );
    expect(writes).toEqual([['Summarise', 'Fix'], ['Sum', 'Fix'], ['Fix']]);
    expect(file).toHaveLength(1);
    expect(file[0]!.id).toMatch(
      /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
    );
    expect(client.getQueryData(slashCommandsKey(WS))).toEqual(file);
  });

  it('keeps the cache when a write fails, and later changes still run', async () => {
    const client = new QueryClient();
    failWrites = true;
    await expect(
      changeSlashCommands(client, WS, { kind: 'delete', id: 'summarise' }),
    ).rejects.toThrow('disk full');
    expect(client.getQueryData(slashCommandsKey(WS))).toEqual([
      { id: 'summarise', name: 'Summarise', prompt: 'Sum up' },
    ]);
    failWrites = false;
    await changeSlashCommands(client, WS, { kind: 'add', name: 'B', prompt: 'b' });
    expect(file.map((c) => c.name)).toEqual(['Summarise', 'B']);
  });
});
