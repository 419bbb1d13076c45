import { readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import js from '@eslint/js';
import { createTypeScriptImportResolver } from 'eslint-import-resolver-typescript';
import importX from 'eslint-plugin-import-x';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

// One zone per feature folder: a feature imports no other feature, whether by
// the alias, a deep path, its index or a relative path.
const features = readdirSync(join(dirname(fileURLToPath(import.meta.url)), 'src', 'features'), {
  withFileTypes: true,
})
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

export const layerZones = [
  { target: './src/lib', from: ['./src/app', './src/features', './src/components'] },
  {
    target: './src/host',
    from: ['./src/app', './src/features', './src/lib', './src/components'],
  },
  { target: './src/components', from: ['./src/app', './src/features'] },
  { target: './src/features', from: './src/app' },
  ...features.map((name) => ({
    target: `./src/features/${name}`,
    from: './src/features',
    except: [`./${name}`],
    message: `A feature never imports another feature; move what both need to src/lib or src/components.`,
  })),
];

export default tseslint.config(
  {
    ignores: [
      'dist/',
      'harness-dist/',
      'node_modules/',
      'placeholder/',
      'test-results/',
      'public/',
    ],
  },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks, 'import-x': importX },
    languageOptions: {
      globals: { window: 'readonly', document: 'readonly' },
    },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      '@typescript-eslint/consistent-type-imports': 'error',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
      // The layers: app → features → components → lib → host; one feature never imports another.
      'import-x/no-restricted-paths': ['error', { zones: layerZones }],
      // Slices name themselves in the store's lazily loaded slices by extending it.
      '@typescript-eslint/no-empty-object-type': [
        'error',
        { allowInterfaces: 'with-single-extends' },
      ],
    },
    settings: {
      'import-x/resolver-next': [createTypeScriptImportResolver()],
    },
  },
  {
    // Only the host module knows how messages travel.
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/host/**'],
    rules: {
      'no-restricted-properties': [
        'error',
        { object: 'window', property: 'webkit', message: 'Reach the host through src/host.' },
        {
          object: 'window',
          property: 'vellarisHost',
          message: 'Reach the host through src/host.',
        },
      ],
    },
  },
  {
    files: ['e2e/**/*.{js,ts}'],
    languageOptions: { globals: { process: 'readonly', console: 'readonly' } },
  },
);
