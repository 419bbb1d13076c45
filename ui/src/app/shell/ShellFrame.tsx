import * as Tooltip from '@radix-ui/react-tooltip';
import { useLocation, useNavigate } from '@tanstack/react-router';
import { useEffect } from 'react';
import type { CSSProperties } from 'react';
import { Toaster } from 'sonner';

import { destroyAllEditors } from '@/lib/store/editorRegistry';
import { NOTICE_MS } from '@/lib/notices';
import { isExternalDocument, isPopoutRoute, isQuickCapturePopout } from '@/lib/routes';

import { WindowChrome } from '../chrome/WindowChrome';
import { installWindowDrag } from '../chrome/windowState';
import { clearPanesThen } from './goHome';
import { PostStoreShell, QuickCaptureOutlet } from './PostStoreShell';
import { ShellErrorBoundary } from './ShellErrorBoundary';
import { ThemeProvider } from './ThemeProvider';
import { useAppStateSelector } from '../store/hooks';

/** The header's height: the title bar, plus the top bar's row while the window menu shows. */
export function mainHeaderHeight(hideWindowsAppMenu: boolean, focusMode: boolean): number {
  return !hideWindowsAppMenu && !focusMode ? 72 : 36;
}

/** The root component of every window. */
export function ShellFrame() {
  const path = useLocation({ select: (location) => location.pathname });
  const navigate = useNavigate();
  const popout = isPopoutRoute(path);
  const hideMenus = useAppStateSelector((state) => state.config.app.hideWindowsAppMenu);
  const focusMode = useAppStateSelector((state) => state.appCommands.focusMode.active);
  const workspace = useAppStateSelector((state) => state.config.lastUsedWorkspace);

  useEffect(() => {
    // Files dropped outside a drop target must not replace the page.
    const cancel = (event: DragEvent) => event.preventDefault();
    window.addEventListener('dragover', cancel);
    window.addEventListener('drop', cancel);
    const stopDrag = installWindowDrag(document);
    return () => {
      window.removeEventListener('dragover', cancel);
      window.removeEventListener('drop', cancel);
      stopDrag();
      destroyAllEditors();
    };
  }, []);

  const style = popout
    ? undefined
    : ({ '--main-header-height': `${mainHeaderHeight(hideMenus, focusMode)}px` } as CSSProperties);
  return (
    <Tooltip.Provider delayDuration={300} skipDelayDuration={200}>
      <ThemeProvider external={isExternalDocument(path)}>
        <ShellErrorBoundary
          onGoHome={() => {
            clearPanesThen(workspace, () => {
              navigate({ to: '/' }).catch(() => undefined);
            });
          }}
        >
          <main className="h-full w-full overflow-hidden bg-surface text-fg" style={style}>
            {popout ? null : <WindowChrome />}
            {isQuickCapturePopout(path) ? <QuickCaptureOutlet /> : <PostStoreShell />}
          </main>
          <Toaster position="bottom-right" duration={NOTICE_MS} richColors />
        </ShellErrorBoundary>
      </ThemeProvider>
    </Tooltip.Provider>
  );
}
