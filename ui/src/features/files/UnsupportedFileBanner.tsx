import { useEffect, useState } from 'react';

import {
  CLEAR_UNSUPPORTED_FILE_NOTIFICATION,
  OPEN_SETTINGS_DIALOG,
} from '@/lib/store/commandActions';
import { useAppDispatch, useAppSelector } from '@/lib/store/hooks';

/** The banner shows this long after the notice is set, and stays this long. */
export const BANNER_DELAY_MS = 100;
export const BANNER_SHOWN_MS = 8000;

const NONE = { show: false, extension: '' };

/** Tells that a dropped file's extension is not allowed, and where to allow it. */
export function UnsupportedFileBanner() {
  const notice = useAppSelector((state) => state.appCommands?.unsupportedFileNotification ?? NONE);
  const dispatch = useAppDispatch();
  const [visible, setVisible] = useState(false);

  useEffect(() => {
    setVisible(false);
    if (!notice.show) return undefined;
    const show = setTimeout(() => setVisible(true), BANNER_DELAY_MS);
    const hide = setTimeout(
      () => dispatch(CLEAR_UNSUPPORTED_FILE_NOTIFICATION()),
      BANNER_DELAY_MS + BANNER_SHOWN_MS,
    );
    return () => {
      clearTimeout(show);
      clearTimeout(hide);
    };
  }, [notice.show, notice.extension, dispatch]);

  if (!visible || !notice.show) return null;
  return (
    <div
      role="status"
      data-testid="unsupported-file-banner"
      className="fixed bottom-4 left-1/2 z-40 w-[440px] max-w-[90vw] -translate-x-1/2 rounded-lg border border-black/10 bg-surface p-4 text-fg shadow-lg"
    >
      <p className="text-sm font-semibold">Unsupported file extension</p>
      <p className="mt-1 text-sm">
        Head over to Settings → Files and add <code>{notice.extension}</code> to the supported list
        to allow importing into the workspace.
      </p>
      <div className="mt-3 flex justify-end">
        <button
          type="button"
          className="rounded px-3 py-1.5 text-sm underline"
          onClick={() => {
            dispatch(OPEN_SETTINGS_DIALOG({ selectedSetting: 'files' }));
            dispatch(CLEAR_UNSUPPORTED_FILE_NOTIFICATION());
          }}
        >
          Go to Settings
        </button>
      </div>
    </div>
  );
}
