// The calling window's operations. The host always acts on the window the
// call came from, so none of these name a window.
import { host, invokePlugin } from './current';

export const show = (): Promise<void> => host().showWindow();
export const startDragging = (): Promise<void> => host().startDragging();
export const setFocus = (): Promise<void> => invokePlugin('window|set_focus');
export const minimize = (): Promise<void> => invokePlugin('window|minimize');
export const toggleMaximize = (): Promise<void> => invokePlugin('window|toggle_maximize');
export const close = (): Promise<void> => invokePlugin('window|close');
export const isFocused = (): Promise<boolean> => invokePlugin('window|is_focused');
export const isFullscreen = (): Promise<boolean> => invokePlugin('window|is_fullscreen');
export const isAlwaysOnTop = (): Promise<boolean> => invokePlugin('window|is_always_on_top');
export const setAlwaysOnTop = (value: boolean): Promise<void> =>
  invokePlugin('window|set_always_on_top', { value });

/** Events the host raises for this window only. */
export const FOCUS_EVENT = 'window://focus';
export const BLUR_EVENT = 'window://blur';
export const RESIZE_EVENT = 'window://resize';
