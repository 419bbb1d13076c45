export {
  hasMainModifier,
  isMacPlatform,
  keyCap,
  keyCaps,
  keyString,
  keyText,
  modifierName,
} from './keys';
