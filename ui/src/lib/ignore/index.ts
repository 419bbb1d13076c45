export * from './vellarisIgnore';
export {
  readVellarisIgnore,
  useVellarisIgnore,
  vellarisIgnoreKey,
  writeVellarisIgnore,
} from './query';
