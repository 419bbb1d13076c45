// Reads config/endpoints.json into the flat table of addresses that the
// interface's build compiles in. Runs in the build (vite.config.ts): a file
// that does not parse or holds an address outside the host's HTTP scope stops
// the build with a message naming the entry.

const PROVIDERS = [
  'openai',
  'anthropic',
  'deepseek',
  'gemini',
  'groq',
  'mistral',
  'perplexity',
  'together',
  'xai',
  'ollama',
  'lmstudio',
] as const;
const AGENTS = ['codex', 'claude-code', 'opencode'] as const;

export type ProviderId = (typeof PROVIDERS)[number];
export type AgentId = (typeof AGENTS)[number];

export type EndpointName =
  | 'product.changelog'
  | 'product.usagePing'
  | 'product.feedback'
  | 'product.sharingApi'
  | 'product.shareSite'
  | 'product.videoEmbed'
  | 'docs.home'
  | 'docs.views'
  | `provider.${ProviderId}.api`
  | `provider.${ProviderId}.console`
  | 'customEndpointExample'
  | `agent.${AgentId}.setup`
  | `agent.${AgentId}.docs`
  | 'modelCatalogue'
  | 'modelHub';

export type EndpointTable = Record<EndpointName, string>;

export class EndpointsFileError extends Error {}

const LOCAL_HTTP = /^http:\/\/(localhost|127\.0\.0\.1)(:\d+)?(\/|$)/;
const ORIGIN = /^(https:\/\/[A-Za-z0-9.-]+(:\d+)?|http:\/\/(localhost|127\.0\.0\.1)(:\d+)?)$/;

/** An address the host may fetch: https anywhere, plain http only on this machine. */
export function isAllowedAddress(value: string): boolean {
  if (LOCAL_HTTP.test(value)) return true;
  if (!value.startsWith('https://')) return false;
  try {
    return new URL(value).protocol === 'https:';
  } catch {
    return false;
  }
}

function fail(message: string): never {
  throw new EndpointsFileError(`config/endpoints.json: ${message}`);
}

function text(parent: unknown, path: string[]): string {
  let value: unknown = parent;
  for (const key of path) {
    if (typeof value !== 'object' || value === null) {
      fail(`${path.join('.')} is missing`);
    }
    value = (value as Record<string, unknown>)[key];
  }
  if (typeof value !== 'string') fail(`${path.join('.')} must be text`);
  return value;
}

function address(root: unknown, path: string[]): string {
  const value = text(root, path);
  if (value !== '' && !isAllowedAddress(value)) {
    fail(
      `${path.join('.')} "${value}" must be an https address, or plain http on localhost or 127.0.0.1`,
    );
  }
  return value;
}

function origin(root: unknown, path: string[]): string {
  const value = text(root, path);
  if (value !== '' && !ORIGIN.test(value)) {
    fail(
      `${path.join('.')} "${value}" must be an origin with https, or plain http on localhost or 127.0.0.1`,
    );
  }
  return value;
}

/** A path on a host; nothing when the host is empty (the service is unreachable). */
function on(host: string, path: string): string {
  return host === '' ? '' : `${host}${path}`;
}

export function readEndpointsFile(content: string): EndpointTable {
  let root: unknown;
  try {
    root = JSON.parse(content);
  } catch (error) {
    fail(`does not parse: ${error instanceof Error ? error.message : String(error)}`);
  }
  const service = ['productService'];
  const releaseHosts = (root as { productService?: { releaseHosts?: unknown } } | null)
    ?.productService?.releaseHosts;
  if (!Array.isArray(releaseHosts)) fail('productService.releaseHosts must be a list');
  releaseHosts.forEach((_, index) => origin(root, [...service, 'releaseHosts', String(index)]));
  const apiHost = origin(root, [...service, 'apiHost']);
  const webSite = origin(root, [...service, 'webSite']);
  const table: Partial<EndpointTable> = {
    'product.changelog': on(apiHost, '/api/changelog/'),
    'product.usagePing': on(apiHost, '/api/user-count'),
    'product.feedback': on(apiHost, '/api/feedback/v1/submissions'),
    'product.sharingApi': origin(root, [...service, 'sharingApi']),
    'product.shareSite': origin(root, [...service, 'shareSite']),
    'product.videoEmbed': on(apiHost, '/api/youtube_embed'),
    'docs.home': on(webSite, '/docs'),
    'docs.views': on(webSite, '/docs/views'),
    customEndpointExample: address(root, ['customEndpointExample']),
    modelCatalogue: address(root, ['modelCatalogue', 'url']),
    modelHub: address(root, ['modelHub', 'url']),
  };
  for (const id of PROVIDERS) {
    table[`provider.${id}.api`] = address(root, ['providers', id, 'api']);
    table[`provider.${id}.console`] = address(root, ['providers', id, 'console']);
  }
  for (const id of AGENTS) {
    table[`agent.${id}.setup`] = address(root, ['agents', id, 'setup']);
    table[`agent.${id}.docs`] = address(root, ['agents', id, 'docs']);
  }
  return table as EndpointTable;
}
