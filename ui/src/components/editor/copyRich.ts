// Puts text on the clipboard in one or more forms at once.

/** `forms` by type ("text/html", "text/plain"); answers whether the copy went through. */
export function copyForms(forms: Record<string, string>): boolean {
  let done = false;
  const onCopy = (event: ClipboardEvent) => {
    if (!event.clipboardData) return;
    for (const [type, data] of Object.entries(forms)) event.clipboardData.setData(type, data);
    event.preventDefault();
    done = true;
  };
  document.addEventListener('copy', onCopy, { capture: true });
  try {
    document.execCommand('copy');
  } finally {
    document.removeEventListener('copy', onCopy, { capture: true });
  }
  if (done || typeof navigator === 'undefined' || !navigator.clipboard) return done;
  // Outside a user's gesture the synchronous copy is refused; the asynchronous one may not be.
  const items = Object.fromEntries(
    Object.entries(forms).map(([type, data]) => [type, new Blob([data], { type })]),
  );
  navigator.clipboard.write([new ClipboardItem(items)]).catch(() => undefined);
  return true;
}

export const copyRich = (html: string, text: string) =>
  copyForms({ 'text/html': html, 'text/plain': text });

export const copyText = (text: string) => copyForms({ 'text/plain': text });
