/**
 * A link of the `vellaris` scheme: the action, then the fields that are
 * neither null nor empty, each as text ('vellaris://open?path=Plans%2FQ3.md&workspace=Work').
 */
export function deepLinkUrl(
  action: string,
  fields: Record<string, string | number | boolean | null | undefined>,
): string {
  const query = Object.entries(fields)
    .filter(([, value]) => value !== null && value !== undefined && String(value) !== '')
    .map(([key, value]) => `${encodeURIComponent(key)}=${encodeURIComponent(String(value))}`)
    .join('&');
  return `vellaris://${action}${query ? `?${query}` : ''}`;
}

/** The link that opens note `path` of the workspace named `workspace`. */
export const noteOpenLink = (path: string, workspace: string | null | undefined): string =>
  deepLinkUrl('open', { path, workspace });
