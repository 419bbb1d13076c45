// `vellaris://` links: reading them, the notes they name and the replies they ask for.
export * from './url';
export * from './daily';
export * from './merge';
export * from './callback';
export * from './gate';
export type { DeepLinkResult, DeepLinkErrorCode } from './result';
export { DeepLinkError } from './result';
