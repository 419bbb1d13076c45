export { ResizableSidebar } from './ResizableSidebar';
export type { ResizableSidebarProps } from './ResizableSidebar';
export * from './sizing';
