// Generated names for new views and custom themes.
const ADJECTIVES = [
  'Swift',
  'Bright',
  'Cosmic',
  'Crystal',
  'Digital',
  'Dynamic',
  'Elegant',
  'Focused',
  'Golden',
  'Hidden',
  'Infinite',
  'Jovial',
  'Keen',
  'Lucent',
  'Mystic',
  'Noble',
  'Opulent',
  'Prime',
  'Quick',
  'Radiant',
  'Silent',
  'Tidal',
  'Urban',
  'Vivid',
  'Wise',
  'Zenith',
  'Amber',
  'Azure',
  'Crimson',
  'Emerald',
  'Lunar',
  'Solar',
  'Stellar',
  'Velvet',
  'Arctic',
  'Boreal',
  'Coastal',
  'Delta',
  'Echo',
  'Frost',
  'Grove',
  'Harbor',
  'Iris',
  'Jade',
] as const;

const NOUNS = [
  'Archive',
  'Blueprint',
  'Canvas',
  'Dashboard',
  'Explorer',
  'Framework',
  'Gallery',
  'Horizon',
  'Index',
  'Journal',
  'Keystone',
  'Library',
  'Matrix',
  'Nexus',
  'Outlook',
  'Portal',
  'Quill',
  'Registry',
  'Sphere',
  'Timeline',
  'Universe',
  'Vault',
  'Workshop',
  'Atlas',
  'Beacon',
  'Compass',
  'Depot',
  'Engine',
  'Forge',
  'Gateway',
  'Haven',
  'Island',
  'Junction',
  'Keeper',
  'Ledger',
  'Meadow',
  'Nebula',
  'Oasis',
  'Prism',
  'Quarter',
  'Realm',
  'Summit',
  'Tower',
] as const;

const COLOUR_WORDS = [
  'Palette',
  'Scheme',
  'Tone',
  'Hue',
  'Shade',
  'Tint',
  'Gradient',
  'Spectrum',
  'Canvas',
  'Theme',
  'Style',
  'Mood',
  'Aura',
  'Vibe',
  'Essence',
  'Spirit',
  'Dream',
  'Vision',
  'Glow',
  'Bloom',
  'Dawn',
  'Dusk',
  'Twilight',
  'Midnight',
  'Sunrise',
  'Sunset',
  'Aurora',
  'Eclipse',
  'Horizon',
  'Zenith',
] as const;

export const VIEW_COLOURS = ['red', 'orange', 'yellow', 'green', 'blue', 'purple', 'pink'] as const;
export type ViewColour = (typeof VIEW_COLOURS)[number];

export const MAX_NAME_DRAWS = 100;

export interface NameChoices {
  random?: () => number;
  now?: () => number;
}

const pick = <T>(list: readonly T[], random: () => number): T =>
  list[Math.min(list.length - 1, Math.floor(random() * list.length))]!;

function generate(
  second: readonly string[],
  used: Iterable<string>,
  { random = Math.random, now = Date.now }: NameChoices,
): string {
  const taken = new Set(used);
  let name = '';
  for (let draw = 0; draw < MAX_NAME_DRAWS; draw += 1) {
    name = `${pick(ADJECTIVES, random)} ${pick(second, random)}`;
    if (!taken.has(name)) return name;
  }
  return `${name} ${now() % 1000}`;
}

/** "Adjective Noun", not among `used`. */
export const generateViewName = (used: Iterable<string>, choices: NameChoices = {}) =>
  generate(NOUNS, used, choices);

/** "Adjective Colour-word", not among `used`. */
export const generateThemeName = (used: Iterable<string>, choices: NameChoices = {}) =>
  generate(COLOUR_WORDS, used, choices);

/** A new view's name, with an icon drawn from `icons` and a colour. */
export function generateViewIdentity(
  used: Iterable<string>,
  icons: readonly string[],
  choices: NameChoices = {},
): { name: string; icon: string | undefined; color: ViewColour } {
  const random = choices.random ?? Math.random;
  return {
    name: generateViewName(used, choices),
    icon: icons.length > 0 ? pick(icons, random) : undefined,
    color: pick(VIEW_COLOURS, random),
  };
}
