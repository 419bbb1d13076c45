// Typography replacements, each run only while the editor setting lists it.
import { InputRule, textInputRule } from '@tiptap/core';

export const TYPOGRAPHY_RULES = {
  emDash: { find: /--$/, replace: '—' },
  ellipsis: { find: /\.\.\.$/, replace: '…' },
  openDoubleQuote: { find: /(?:^|[\s{[(<'"\u2018\u201C])(")$/, replace: '“' },
  closeDoubleQuote: { find: /"$/, replace: '”' },
  openSingleQuote: { find: /(?:^|[\s{[(<'"\u2018\u201C])(')$/, replace: '‘' },
  closeSingleQuote: { find: /'$/, replace: '’' },
  leftArrow: { find: /<-$/, replace: '←' },
  rightArrow: { find: /->$/, replace: '→' },
  copyright: { find: /\(c\)$/, replace: '©' },
  trademark: { find: /\(tm\)$/, replace: '™' },
  servicemark: { find: /\(sm\)$/, replace: '℠' },
  registeredTrademark: { find: /\(r\)$/, replace: '®' },
  oneHalf: { find: /(?:^|\s)(1\/2)\s$/, replace: '½' },
  plusMinus: { find: /\+\/-$/, replace: '±' },
  notEqual: { find: /!=$/, replace: '≠' },
  laquo: { find: /<<$/, replace: '«' },
  raquo: { find: />>$/, replace: '»' },
  multiplication: { find: /\d+\s?([*x])\s?\d+$/, replace: '×' },
  superscriptTwo: { find: /\^2$/, replace: '²' },
  superscriptThree: { find: /\^3$/, replace: '³' },
  oneQuarter: { find: /(?:^|\s)(1\/4)\s$/, replace: '¼' },
  threeQuarters: { find: /(?:^|\s)(3\/4)\s$/, replace: '¾' },
} as const;

export type TypographyRuleId = keyof typeof TYPOGRAPHY_RULES;

export const TYPOGRAPHY_RULE_IDS = Object.keys(TYPOGRAPHY_RULES) as TypographyRuleId[];

const isRuleId = (id: unknown): id is TypographyRuleId =>
  typeof id === 'string' && Object.hasOwn(TYPOGRAPHY_RULES, id);

/**
 * The rules that may run for the stored `editor.typography` setting: none
 * when it is off, every rule when it lists none. Older settings keep the
 * selection as an object of flags.
 */
export function activeTypographyRules(setting: unknown): TypographyRuleId[] {
  if (typeof setting !== 'object' || setting === null) return [...TYPOGRAPHY_RULE_IDS];
  const { enabled, selectedRules } = setting as { enabled?: unknown; selectedRules?: unknown };
  if (enabled === false) return [];
  if (Array.isArray(selectedRules))
    return TYPOGRAPHY_RULE_IDS.filter((id) => selectedRules.includes(id));
  if (typeof selectedRules === 'object' && selectedRules !== null) {
    const flags = selectedRules as Record<string, unknown>;
    return Object.keys(flags).filter(
      (id): id is TypographyRuleId => isRuleId(id) && Boolean(flags[id]),
    );
  }
  return [...TYPOGRAPHY_RULE_IDS];
}

/** Input rules for every replacement; each asks `isActive` whenever it would fire. */
export function typographyInputRules(isActive: (id: TypographyRuleId) => boolean): InputRule[] {
  return TYPOGRAPHY_RULE_IDS.map((id) => {
    const rule = textInputRule(TYPOGRAPHY_RULES[id]);
    return new InputRule({
      find: rule.find,
      handler: (props) => (isActive(id) ? rule.handler(props) : null),
    });
  });
}
