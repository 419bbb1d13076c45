// One registry of the window's commands: id, label, the keys shown for it and
// what it does. The menus take their labels and shortcuts from it and one
// keydown handler binds the same keys, so a shortcut a menu shows is always
// bound (the command palette lists the same commands).

export interface AppCommand {
  id: string;
  label: string;
  /** Key names as shown, such as ["Ctrl", "Shift", "N"]. */
  keys?: string[];
  /** The web view handles these keys itself (the edit commands in a field). */
  native?: boolean;
  /** Whether the command can run now; a disabled one shows greyed and its keys do nothing. */
  enabled?(): boolean;
  run(): void;
}

const CODES: Record<string, string> = {
  ',': 'Comma',
  '.': 'Period',
  '/': 'Slash',
  ';': 'Semicolon',
  '[': 'BracketLeft',
  ']': 'BracketRight',
  '\\': 'Backslash',
  '+': 'Equal',
  '-': 'Minus',
};

/** The physical key of a key name ("N" → KeyN), so Shift does not change what matches. */
function codeOf(key: string): string {
  if (/^[A-Z]$/.test(key)) return `Key${key}`;
  if (/^[0-9]$/.test(key)) return `Digit${key}`;
  return CODES[key] ?? key;
}

const MODIFIERS = new Set(['Ctrl', 'Shift', 'Alt']);

/** Whether `event` is the chord `keys`, with no other modifier held. */
export function matchesKeys(keys: readonly string[], event: KeyboardEvent): boolean {
  const main = keys.filter((key) => !MODIFIERS.has(key));
  if (main.length !== 1) return false;
  return (
    event.code === codeOf(main[0]!) &&
    event.ctrlKey === keys.includes('Ctrl') &&
    event.shiftKey === keys.includes('Shift') &&
    event.altKey === keys.includes('Alt') &&
    !event.metaKey
  );
}

export class CommandRegistry {
  private readonly commands = new Map<string, AppCommand>();

  /** Adds or replaces commands; answers a function that removes these ones again. */
  register(commands: readonly AppCommand[]): () => void {
    for (const command of commands) this.commands.set(command.id, command);
    return () => {
      for (const command of commands) {
        if (this.commands.get(command.id) === command) this.commands.delete(command.id);
      }
    };
  }

  get(id: string): AppCommand | undefined {
    return this.commands.get(id);
  }

  all(): AppCommand[] {
    return [...this.commands.values()];
  }

  /** Runs the command bound to `event`'s keys; true when one was found. */
  handleKey(event: KeyboardEvent): boolean {
    if (event.repeat) return false;
    for (const command of this.commands.values()) {
      if (command.native || !command.keys || !matchesKeys(command.keys, event)) continue;
      event.preventDefault();
      if (command.enabled?.() !== false) command.run();
      return true;
    }
    return false;
  }

  /** The one keydown handler of the window (capturing); answers its removal. */
  install(doc: Document): () => void {
    const onKey = (event: KeyboardEvent) => {
      this.handleKey(event);
    };
    doc.addEventListener('keydown', onKey, true);
    return () => doc.removeEventListener('keydown', onKey, true);
  }
}

/** The window's registry. */
export const windowCommands = new CommandRegistry();
