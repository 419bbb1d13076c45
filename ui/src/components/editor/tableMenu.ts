// A table's row and column menu (from a cell's context menu): inserting,
// moving, copying and deleting, the cursor staying in the moved cell.
import type { Editor } from '@tiptap/core';
import { Fragment } from '@tiptap/pm/model';
import type { Node as PMNode, ResolvedPos } from '@tiptap/pm/model';
import { TextSelection } from '@tiptap/pm/state';

import { cellsToHtml, cellsToMarkdown, copiedCells } from '@/lib/editor/tableCopy';
import type { TablePart } from '@/lib/editor/tableCopy';
import { notice } from '@/lib/notices';

import { openMenu } from './blockMenus';
import type { MenuItem } from './blockMenus';
import { copyRich } from './copyRich';

interface CellPlace {
  table: PMNode;
  tablePos: number;
  row: number;
  column: number;
  /** The cursor's offset inside its cell, kept across a move. */
  offset: number;
}

export function cellPlace($pos: ResolvedPos): CellPlace | null {
  for (let depth = $pos.depth; depth > 2; depth--) {
    const cell = $pos.node(depth);
    if (cell.type.name !== 'tableCell' && cell.type.name !== 'tableHeader') continue;
    const table = $pos.node(depth - 2);
    if (table.type.name !== 'table') return null;
    return {
      table,
      tablePos: $pos.before(depth - 2),
      row: $pos.index(depth - 2),
      column: $pos.index(depth - 1),
      offset: $pos.pos - $pos.start(depth),
    };
  }
  return null;
}

const hasSpans = (table: PMNode) => {
  let spans = false;
  table.descendants((node) => {
    if (node.attrs.colspan > 1 || node.attrs.rowspan > 1) spans = true;
    return !spans;
  });
  return spans;
};

function cellStart(table: PMNode, tablePos: number, row: number, column: number): number {
  let pos = tablePos + 1;
  for (let i = 0; i < row; i++) pos += table.child(i).nodeSize;
  pos += 1;
  const cells = table.child(row);
  for (let i = 0; i < column; i++) pos += cells.child(i).nodeSize;
  return pos + 1;
}

/** Moves the cursor's row (`axis` "row") or column by `by`; nothing at the table's edge. */
export function moveTablePart(editor: Editor, axis: 'row' | 'column', by: 1 | -1): boolean {
  const place = cellPlace(editor.state.selection.$head);
  if (!place || hasSpans(place.table)) return false;
  const { table, tablePos, row, column, offset } = place;
  const rows: PMNode[] = [];
  table.forEach((each) => rows.push(each));
  let next: PMNode;
  let target = { row, column };
  if (axis === 'row') {
    const to = row + by;
    if (to < 0 || to >= rows.length) return false;
    [rows[row], rows[to]] = [rows[to]!, rows[row]!];
    next = table.copy(Fragment.from(rows));
    target = { row: to, column };
  } else {
    const to = column + by;
    if (rows.some((each) => to < 0 || to >= each.childCount || column >= each.childCount))
      return false;
    const moved = rows.map((each) => {
      const cells: PMNode[] = [];
      each.forEach((cell) => cells.push(cell));
      [cells[column], cells[to]] = [cells[to]!, cells[column]!];
      return each.copy(Fragment.from(cells));
    });
    next = table.copy(Fragment.from(moved));
    target = { row, column: to };
  }
  const tr = editor.state.tr.replaceWith(tablePos, tablePos + table.nodeSize, next);
  const start = cellStart(next, tablePos, target.row, target.column);
  tr.setSelection(TextSelection.near(tr.doc.resolve(start + offset)));
  editor.view.dispatch(tr.scrollIntoView());
  editor.view.focus();
  return true;
}

const COPIED: Record<TablePart['kind'], string> = {
  row: 'Row copied to clipboard',
  column: 'Column copied to clipboard',
  table: 'Table copied to clipboard',
};

export function copyTablePart(editor: Editor, kind: TablePart['kind']): boolean {
  const place = cellPlace(editor.state.selection.$head);
  if (!place) return false;
  const part: TablePart =
    kind === 'table' ? { kind } : { kind, index: kind === 'row' ? place.row : place.column };
  const cells = copiedCells(place.table, part);
  if (!copyRich(cellsToHtml(cells), cellsToMarkdown(cells))) return false;
  notice.success(COPIED[kind]);
  return true;
}

/** The menu's entries; "Edit with AI" waits for the AI tasks and is left out until then. */
export function tableMenuItems(editor: Editor): MenuItem[] {
  const chain = () => editor.chain().focus();
  return [
    { label: 'Insert Column Left', run: () => chain().addColumnBefore().run() },
    { label: 'Insert Column Right', run: () => chain().addColumnAfter().run() },
    { label: 'Move Column Left', run: () => moveTablePart(editor, 'column', -1) },
    { label: 'Move Column Right', run: () => moveTablePart(editor, 'column', 1) },
    { label: 'Copy Column', run: () => copyTablePart(editor, 'column') },
    { label: 'Insert Row Above', run: () => chain().addRowBefore().run() },
    { label: 'Insert Row Below', run: () => chain().addRowAfter().run() },
    { label: 'Move Row Up', run: () => moveTablePart(editor, 'row', -1) },
    { label: 'Move Row Down', run: () => moveTablePart(editor, 'row', 1) },
    { label: 'Copy Row', run: () => copyTablePart(editor, 'row') },
    { label: 'Copy Table', run: () => copyTablePart(editor, 'table') },
    { label: 'Delete Column', run: () => chain().deleteColumn().run() },
    { label: 'Delete Row', run: () => chain().deleteRow().run() },
    { label: 'Delete Table', run: () => chain().deleteTable().run() },
  ];
}

/** Opens the menu at the pointer when the cursor is in a table. */
export function openTableMenu(editor: Editor, x: number, y: number): boolean {
  if (!editor.isEditable || !cellPlace(editor.state.selection.$head)) return false;
  const anchor = document.createElement('span');
  anchor.style.position = 'fixed';
  anchor.style.left = `${x}px`;
  anchor.style.top = `${y}px`;
  document.body.append(anchor);
  openMenu(anchor, tableMenuItems(editor));
  anchor.remove();
  return true;
}
