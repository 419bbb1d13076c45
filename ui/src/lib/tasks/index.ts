// Tasks: sorting task lists and moving tasks to a daily or weekly note.
export { countTasks, sortTaskLists } from './sort';
export { movedBlock, noteLinkTitle, taskMoveTarget } from './move';
export type { TaskMoveChoice, TaskMoveContext, TaskMoveTarget } from './move';
