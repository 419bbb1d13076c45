import { invoke } from '@/host';

import type { EditCommand } from './applicationMenu';

// The Edit menu acts on the last focused editable element: opening a menu
// moves focus away from it, so it is remembered on every focus-in.
let lastEditable: HTMLElement | null = null;

function isEditable(element: EventTarget | null): element is HTMLElement {
  return (
    element instanceof HTMLInputElement ||
    element instanceof HTMLTextAreaElement ||
    (element instanceof HTMLElement && element.isContentEditable)
  );
}

export function trackEditableFocus(doc: Document): () => void {
  const remember = (event: FocusEvent) => {
    if (isEditable(event.target)) lastEditable = event.target;
  };
  doc.addEventListener('focusin', remember);
  return () => doc.removeEventListener('focusin', remember);
}

export async function runEditCommand(command: EditCommand): Promise<void> {
  const target = lastEditable;
  if (!target || !target.isConnected) return;
  target.focus();
  if (command === 'paste') {
    const text = await invoke('plugin:clipboard-manager|read_text', {}).catch(() => '');
    if (text) document.execCommand('insertText', false, text);
    return;
  }
  document.execCommand(command);
}
