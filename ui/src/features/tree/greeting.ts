// The new-tab page's greeting: one of five texts for the time of day.

const MORNING = [
  'Good morning',
  'Bright and early',
  'Rise and shine',
  'A fresh start',
  "Here's to a new day",
];
const AFTERNOON = [
  'Good afternoon',
  'Keep the momentum going',
  'Plenty of day left',
  'Make the afternoon count',
  'A good time to create',
];
const EVENING = [
  'Good evening',
  'Wind down for the night',
  'Ease into the evening',
  'Time to wrap up the day',
  'One last thought for today',
];

/** The greetings of the hour `at` falls in: before 12, before 17, or later. */
export function greetingsAt(at: Date): readonly string[] {
  const hour = at.getHours();
  if (hour < 12) return MORNING;
  if (hour < 17) return AFTERNOON;
  return EVENING;
}

/** One greeting of the hour, drawn with `random` (in [0, 1)). */
export function pickGreeting(at: Date, random: () => number = Math.random): string {
  const choices = greetingsAt(at);
  return choices[Math.min(choices.length - 1, Math.floor(random() * choices.length))]!;
}
