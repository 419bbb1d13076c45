// Media and file references as the note's information panel and attachment
// tables show them: labels, icon kinds and menus.
import { invoke } from '@/host';

import { absolutePath, extensionOf, lastSegment, stemOf } from './paths';
import { filePorts } from './ports';
import { MEDIA_EXTENSIONS } from './settings';
import { currentFileWorkspace } from './workspace';

export const COPIED = 'Copied to clipboard!';

const IMAGE_EXTENSIONS = MEDIA_EXTENSIONS.filter((each) => !['webm', 'mp4', 'mov'].includes(each));

export const isWebAddress = (reference: string): boolean => /^https?:\/\//.test(reference);

/** A media reference's label: the file name without extension (for a web address, its last path segment, else its host). */
export function mediaReferenceLabel(reference: string): string {
  if (isWebAddress(reference)) {
    try {
      const url = new URL(reference);
      const segment = decodeURIComponent(lastSegment(url.pathname.replace(/\/+$/, '')));
      return segment ? stemOf(segment) : url.hostname;
    } catch {
      return reference;
    }
  }
  return stemOf(lastSegment(reference));
}

export type MediaReferenceKind = 'web' | 'image' | 'media';

export function mediaReferenceKind(reference: string): MediaReferenceKind {
  if (isWebAddress(reference)) return 'web';
  return IMAGE_EXTENSIONS.includes(extensionOf(reference)) ? 'image' : 'media';
}

export interface ReferenceMenuEntry {
  label: string;
  run(): Promise<void>;
}

async function copy(text: string): Promise<void> {
  await invoke('plugin:clipboard-manager|write_text', { text });
  filePorts().notices.success(COPIED);
}

const mediaPath = (reference: string) =>
  absolutePath(
    currentFileWorkspace().path,
    reference.startsWith('.attachments/') ? reference : `.attachments/${lastSegment(reference)}`,
  );

const filePath = (reference: string) =>
  absolutePath(
    currentFileWorkspace().path,
    reference.startsWith('.files/') ? reference : `.files/${reference}`,
  );

const reveal = async (path: string) => {
  await invoke('show_in_folder', { path });
};

/** A media reference's menu: web addresses open or copy; files reveal or copy their path. */
export function mediaReferenceMenu(reference: string): ReferenceMenuEntry[] {
  if (isWebAddress(reference)) {
    return [
      {
        label: 'Open in Browser',
        run: async () => {
          await invoke('plugin:opener|open_url', { url: reference });
        },
      },
      { label: 'Copy URL', run: () => copy(reference) },
    ];
  }
  return [
    { label: 'Reveal in File System', run: () => reveal(mediaPath(reference)) },
    { label: 'Copy Path', run: () => copy(mediaPath(reference)) },
  ];
}

/** A file reference (a file inside `.files`): open it, reveal it, copy its path. */
export function fileReferenceMenu(reference: string): ReferenceMenuEntry[] {
  return [
    {
      label: 'Open',
      run: async () => {
        await invoke('plugin:opener|open_path', { path: filePath(reference) });
      },
    },
    { label: 'Reveal in File System', run: () => reveal(filePath(reference)) },
    { label: 'Copy Path', run: () => copy(filePath(reference)) },
  ];
}
