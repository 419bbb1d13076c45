// The start-up paint's public names: the class the document root gets and the
// window event raised when the first real frame is revealed. Views below the
// app (the database's live queries) wait for them too.

export const STARTUP_READY_EVENT = 'vellaris:startup-ready';
export const STARTUP_READY_CLASS = 'vellaris-startup-ready';
