// Forgiving readers for stored values (the store file, browser storage, event
// payloads). A reader answers the value in the expected shape, or undefined
// when it does not have it; `orElse` turns that into a default, so an old or
// damaged value keeps every part that still has the right shape.
//
// Kept small and free of dependencies: it runs in the first module a window
// loads, before the interface's own code has arrived.

export type Reader<T> = (value: unknown) => T | undefined;

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export const string: Reader<string> = (value) => (typeof value === 'string' ? value : undefined);
export const boolean: Reader<boolean> = (value) => (typeof value === 'boolean' ? value : undefined);
export const finiteNumber: Reader<number> = (value) =>
  typeof value === 'number' && Number.isFinite(value) ? value : undefined;
export const unknownValue: Reader<unknown> = (value) => value;
export const record: Reader<Record<string, unknown>> = (value) =>
  isRecord(value) ? value : undefined;

/** The value, else `fallback` (a function is called for a fresh default each time). */
export function orElse<T>(reader: Reader<T>, fallback: T | (() => T)): (value: unknown) => T {
  return (value) => {
    const read = reader(value);
    if (read !== undefined) return read;
    return typeof fallback === 'function' ? (fallback as () => T)() : fallback;
  };
}

/** null stays null; anything else goes through `reader`. */
export function nullable<T>(reader: Reader<T>): Reader<T | null> {
  return (value) => (value === null ? null : reader(value));
}

/** A list whose every item reads; one bad item makes the whole list unreadable. */
export function arrayOf<T>(reader: Reader<T>): Reader<T[]> {
  return (value) => {
    if (!Array.isArray(value)) return undefined;
    const out: T[] = [];
    for (const item of value) {
      const read = reader(item);
      if (read === undefined) return undefined;
      out.push(read);
    }
    return out;
  };
}

/** A map whose malformed entries are dropped one by one, never the whole map. */
export function mapOf<T>(reader: Reader<T>): (value: unknown) => Record<string, T> {
  return (value) => {
    const out: Record<string, T> = {};
    if (!isRecord(value)) return out;
    for (const [key, item] of Object.entries(value)) {
      const read = reader(item);
      if (read !== undefined) out[key] = read;
    }
    return out;
  };
}

/** Marks a field the object cannot do without: when it does not read, neither does the object. */
export interface Required<T> {
  required: Reader<T>;
}
export const required = <T>(reader: Reader<T>): Required<T> => ({ required: reader });

type Field = ((value: unknown) => unknown) | Required<unknown>;
type FieldValue<F> =
  F extends Required<infer T> ? T : F extends (value: unknown) => infer T ? T : never;

/**
 * An object with the given fields read and any other keys kept as they are.
 * A field whose reader answers undefined is left out (use `orElse` for a
 * default), unless it is `required`.
 */
export function looseObject<F extends Record<string, Field>>(
  fields: F,
): Reader<{ [K in keyof F]: FieldValue<F[K]> } & Record<string, unknown>> {
  return (value) => {
    if (!isRecord(value)) return undefined;
    const out: Record<string, unknown> = { ...value };
    for (const [key, field] of Object.entries(fields)) {
      const isRequired = typeof field === 'object';
      const read = isRequired ? field.required(value[key]) : field(value[key]);
      if (read === undefined) {
        if (isRequired) return undefined;
        delete out[key];
      } else {
        out[key] = read;
      }
    }
    return out as { [K in keyof F]: FieldValue<F[K]> } & Record<string, unknown>;
  };
}
