// The layer rules of eslint.config.js, tried on imports that break them.
import { fileURLToPath } from 'node:url';

import { ESLint } from 'eslint';
import { describe, expect, it } from 'vitest';

const UI_ROOT = fileURLToPath(new URL('..', import.meta.url));

// One linter for every case: its first run loads the type-aware resolver, which is slow.
let eslint: ESLint | undefined;

async function restrictedImports(file: string, code: string): Promise<number> {
  eslint ??= new ESLint({ cwd: UI_ROOT });
  const [result] = await eslint.lintText(code, { filePath: `${UI_ROOT}/${file}` });
  return (result?.messages ?? []).filter(
    (message) => message.ruleId === 'import-x/no-restricted-paths',
  ).length;
}

describe('the layers', { timeout: 120_000 }, () => {
  it.each([
    { file: 'src/features/graph/view.ts', from: '@/features/git', why: 'another feature by alias' },
    {
      file: 'src/features/graph/view.ts',
      from: '@/features/git/model/gitSlice',
      why: 'another feature deep',
    },
    { file: 'src/features/graph/view.ts', from: '../git', why: "another feature's index" },
    {
      file: 'src/features/graph/model/x.ts',
      from: '../../docLinkSheet/model/docLinkSheetSlice',
      why: 'another feature relatively',
    },
    {
      file: 'src/features/graph/view.ts',
      from: '@/app/store/hooks',
      why: 'the app from a feature',
    },
    { file: 'src/components/x.ts', from: '@/app/store/hooks', why: 'the app from a component' },
    { file: 'src/components/x.ts', from: '@/features/git', why: 'a feature from a component' },
    { file: 'src/lib/x.ts', from: '@/features/git', why: 'a feature from lib' },
    { file: 'src/host/x.ts', from: '@/lib/read', why: 'lib from the host' },
  ])('refuses $why', async ({ file, from }) => {
    expect(await restrictedImports(file, `import * as x from '${from}';\nexport { x };\n`)).toBe(1);
  });

  it.each([
    { file: 'src/features/graph/view.ts', from: './model/graphSlice' },
    { file: 'src/features/graph/view.ts', from: '@/lib/read' },
    { file: 'src/features/graph/view.ts', from: '@/components' },
    { file: 'src/app/x.ts', from: '@/features/git' },
  ])('allows $from in $file', async ({ file, from }) => {
    expect(await restrictedImports(file, `import * as x from '${from}';\nexport { x };\n`)).toBe(0);
  });
});
