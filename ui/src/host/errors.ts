/** A failure answered by the host, carrying the host's own text unchanged. */
export class CommandError extends Error {
  constructor(
    readonly command: string,
    message: string,
  ) {
    super(message); // the back end's own text, shown to the user unchanged
    this.name = 'CommandError';
  }
}

/** The host's rejection as a CommandError; hosts reject with a plain string. */
export function toCommandError(command: string, reason: unknown): CommandError {
  if (reason instanceof CommandError) return reason;
  if (reason instanceof Error) return new CommandError(command, reason.message);
  return new CommandError(command, String(reason));
}
