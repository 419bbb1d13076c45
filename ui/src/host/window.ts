// The calling window's operations. The host always acts on the window the
// call came from, so none of these name a window.
import { host } from './current';
import { invoke } from './invoke';

export const show = (): Promise<void> => host().showWindow();
export const startDragging = (): Promise<void> => host().startDragging();
export const setFocus = () => invoke('plugin:window|set_focus', {});
export const minimize = () => invoke('plugin:window|minimize', {});
export const toggleMaximize = () => invoke('plugin:window|toggle_maximize', {});
/** Asks the host to close the window; the page's close request handling decides. */
export const close = () => invoke('plugin:window|close', {});
/** Closes the window at once, for a page that has already decided. */
export const destroy = () => invoke('plugin:window|destroy', {});
export const isFocused = () => invoke('plugin:window|is_focused', {});
export const isFullscreen = () => invoke('plugin:window|is_fullscreen', {});
export const isMaximized = () => invoke('plugin:window|is_maximized', {});
export const isAlwaysOnTop = () => invoke('plugin:window|is_always_on_top', {});
export const setAlwaysOnTop = (value: boolean) =>
  invoke('plugin:window|set_always_on_top', { value });

/** Events the host raises for this window only. */
export const FOCUS_EVENT = 'window://focus';
export const BLUR_EVENT = 'window://blur';
export const RESIZE_EVENT = 'window://resize';
export const CLOSE_REQUESTED_EVENT = 'window://close-requested';
