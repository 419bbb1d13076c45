// The x-callback replies: the caller's URL with the result as query pairs.

export type CallbackData = Record<string, string | number | boolean | null | undefined>;

/** `target` with the pairs of `data` that have a value, after "?" or "&". */
export function callbackUrl(target: string, data: CallbackData): string {
  const pairs = Object.entries(data)
    .filter(([, value]) => value !== null && value !== undefined)
    .map(([key, value]) => `${encodeURIComponent(key)}=${encodeURIComponent(String(value))}`);
  if (pairs.length === 0) return target;
  return `${target}${target.includes('?') ? '&' : '?'}${pairs.join('&')}`;
}

export function errorCallbackUrl(
  target: string,
  errorCode: string | undefined,
  errorMessage: string | undefined,
): string {
  return callbackUrl(target, {
    errorCode: errorCode || 'error',
    errorMessage: errorMessage || 'An error occurred',
  });
}
