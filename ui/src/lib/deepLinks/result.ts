export type DeepLinkErrorCode =
  | 'workspace_not_found'
  | 'file_not_found'
  | 'missing_parameter'
  | 'invalid_date'
  | 'save_failed'
  | 'unknown_action'
  | 'unknown_error';

export type DeepLinkResult =
  | { success: true; data: Record<string, string | null | undefined> }
  | { success: false; errorCode: DeepLinkErrorCode; errorMessage: string };

/** A failure an action reports; `toast` false keeps it to the x-error reply. */
export class DeepLinkError extends Error {
  constructor(
    readonly code: DeepLinkErrorCode,
    message: string,
    readonly toast = true,
  ) {
    super(message);
    this.name = 'DeepLinkError';
  }
}
