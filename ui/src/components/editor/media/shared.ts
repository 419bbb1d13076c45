// What the media node views share: where an attachment is shown from, the
// clipboard, the system opener and the fullscreen viewer.
import { convertFileSrc, invoke } from '@/host';
import { defaultAttachments } from '@/lib/editor';
import { mediaFileName } from '@/lib/editor';
import { attachmentPath } from '@/lib/files';
import { notice } from '@/lib/notices';

export interface ShownSource {
  /** The address the element loads. */
  url: string;
  /** The attachment's path inside `.attachments`; null for other sources. */
  attachment: string | null;
  /** The absolute file path of an attachment, when the workspace is known. */
  path: string | null;
  /** The name the deleted notice and menus speak of. */
  name: string;
}

/** Where `src` is loaded from: attachments through the host's asset addresses. */
export function shownSource(src: string | null | undefined): ShownSource {
  const value = src ?? '';
  const attachment = defaultAttachments.nameOf(value);
  if (attachment === null) {
    return { url: value, attachment: null, path: null, name: mediaFileName(value) || value };
  }
  const path = attachmentPath(attachment);
  return {
    url: path ? convertFileSrc(path) : value,
    attachment,
    path,
    name: attachment.slice(attachment.lastIndexOf('/') + 1),
  };
}

export const isRemote = (src: string | null | undefined): boolean =>
  /^https?:\/\//i.test(src ?? '');

export const deletedText = (name: string): string => `${name} seems to have been deleted.`;

export async function copyText(text: string, done: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    notice.success(done);
  } catch {
    notice.error('Could not write to the clipboard.');
  }
}

export function openExternal(url: string): void {
  if (!/^https?:\/\//i.test(url)) return;
  invoke('plugin:opener|open_url', { url }).catch(() => undefined);
}

export function revealInFolder(path: string | null): void {
  if (!path) return;
  invoke('show_in_folder', { path }).catch(() => notice.error('Could not show the file.'));
}

/** The element shown over the window until Escape or a click; `closed` runs then. */
export function showFullscreen(element: HTMLElement, closed?: () => void): void {
  const overlay = document.createElement('div');
  overlay.className = 'media-fullscreen';
  overlay.setAttribute('role', 'dialog');
  overlay.setAttribute('aria-label', 'Fullscreen media');
  overlay.appendChild(element);
  const close = () => {
    overlay.remove();
    document.removeEventListener('keydown', onKey, true);
    closed?.();
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      close();
    }
  };
  overlay.addEventListener('click', close);
  document.addEventListener('keydown', onKey, true);
  document.body.appendChild(overlay);
}

export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className?: string,
  text?: string,
): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}
