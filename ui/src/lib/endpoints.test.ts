import { readFileSync } from 'node:fs';

import { afterEach, describe, expect, it } from 'vitest';

import { installHost, MemoryHost } from '@/host';

import { endpoint, modelPage } from './endpoints';
import { readEndpointsFile } from './endpointsFile';

const checkedIn = readFileSync(new URL('../../../config/endpoints.json', import.meta.url), 'utf8');

interface EndpointsJson {
  productService: Record<string, unknown>;
  providers: Record<string, Record<string, string>>;
  modelHub: { url: string };
}

function withChange(change: (file: EndpointsJson) => void): string {
  const file = JSON.parse(checkedIn) as EndpointsJson;
  change(file);
  return JSON.stringify(file);
}

describe('the endpoints file', () => {
  it('leaves the product service unreachable and names the public services', () => {
    const table = readEndpointsFile(checkedIn);
    for (const name of [
      'product.changelog',
      'product.usagePing',
      'product.feedback',
      'product.sharingApi',
      'product.shareSite',
      'product.videoEmbed',
      'docs.home',
      'docs.views',
    ] as const) {
      expect(table[name], name).toBe('');
    }
    expect(table['provider.openai.api']).toBe('https://api.openai.com/v1');
    expect(table['provider.anthropic.api']).toBe('https://api.anthropic.com');
    expect(table.modelHub).toBe('https://huggingface.co');
    expect(table.modelCatalogue).toBe('https://models.dev/api.json');
  });

  it('builds the product paths on a configured host', () => {
    const table = readEndpointsFile(
      withChange((file) => {
        file.productService.apiHost = 'https://api.example.com';
        file.productService.webSite = 'http://127.0.0.1:9000';
      }),
    );
    expect(table['product.usagePing']).toBe('https://api.example.com/api/user-count');
    expect(table['product.changelog']).toBe('https://api.example.com/api/changelog/');
    expect(table['product.feedback']).toBe('https://api.example.com/api/feedback/v1/submissions');
    expect(table['product.videoEmbed']).toBe('https://api.example.com/api/youtube_embed');
    expect(table['docs.views']).toBe('http://127.0.0.1:9000/docs/views');
  });

  it.each([
    { case: 'not JSON', content: '{"productService": ', message: 'does not parse' },
    {
      case: 'plain http elsewhere',
      content: withChange((file) => (file.modelHub.url = 'http://huggingface.co')),
      message: 'modelHub.url "http://huggingface.co" must be an https address',
    },
    {
      case: 'another scheme',
      content: withChange((file) => (file.providers.openai = { api: 'ftp://x', console: '' })),
      message: 'providers.openai.api "ftp://x" must be',
    },
    {
      case: 'a product host with a path',
      content: withChange((file) => (file.productService.apiHost = 'https://x.example/api')),
      message: 'productService.apiHost "https://x.example/api" must be an origin',
    },
    {
      case: 'a missing provider',
      content: withChange((file) => delete file.providers.groq),
      message: 'providers.groq.api is missing',
    },
    {
      case: 'release hosts that are no list',
      content: withChange((file) => (file.productService.releaseHosts = '')),
      message: 'productService.releaseHosts must be a list',
    },
  ])('refuses $case', ({ content, message }) => {
    expect(() => readEndpointsFile(content)).toThrow(`config/endpoints.json: `);
    expect(() => readEndpointsFile(content)).toThrow(message);
  });
});

describe('endpoint', () => {
  afterEach(() => installHost(new MemoryHost().window('main')));

  it('answers the compiled address when the host has no overrides', () => {
    installHost(new MemoryHost().window('main'));
    expect(endpoint('modelCatalogue')).toBe('https://models.dev/api.json');
    expect(endpoint('product.usagePing')).toBe('');
    expect(modelPage('Xenova/all-MiniLM-L6-v2')).toBe(
      'https://huggingface.co/Xenova/all-MiniLM-L6-v2',
    );
  });
});
