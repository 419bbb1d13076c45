// The delete confirmation's texts.

export type DeletedKind = 'note' | 'template' | 'folder';

export function deleteDialogTexts(
  name: string,
  kind: DeletedKind,
): { title: string; description: string } {
  const title = `Delete ${name.replace(/\.md$/, '')} ${kind}?`;
  const description =
    kind === 'folder'
      ? 'Are you sure you want to delete this folder? All notes inside this will also be deleted. This action cannot be undone.'
      : `Are you sure you want to delete this ${kind === 'template' ? 'template' : 'file'}? This action cannot be undone.`;
  return { title, description };
}
