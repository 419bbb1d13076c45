export function exhaustiveSwitchError(value: never): never {
  throw new Error(`Unknown case: ${JSON.stringify(value)}`);
}
