// The notes tree's shapes: nodes built from the `file` rows, and the folder
// display settings the back end keeps in each folder's `config.json`.

export interface TreeNode {
  id: string;
  name: string;
  file_type: string;
  category: string;
  children: TreeNode[];
  /** Folders only: the files anywhere below. */
  descendantFileCount?: number;
  /** A non-Markdown file shown with "show all file types"; never selected, renamed or dragged. */
  isExternalDisplayFile?: boolean;
}

export interface FolderConfig {
  pinned?: boolean;
  icon?: string;
  iconColor?: string;
  sort_method?: string;
}

/** Folder configurations by folder id ("/"-joined names, as the rows and the sorter both key them). */
export type FolderConfigs = Readonly<Record<string, FolderConfig>>;

/** The created and modified times of a file, Unix ms. */
export interface Times {
  created?: number;
  modified?: number;
}

export const isFolderNode = (node: Pick<TreeNode, 'file_type'>): boolean =>
  node.file_type === 'directory';
