// The first-run welcome on the notes screen: shown once, a moment after the
// screen opens, until the user has seen it.
import { useEffect, useRef, useState } from 'react';

import { SET_ONBOARDED } from '@/lib/store/actions';
import { useAppDispatch, useAppSelector } from '@/lib/store/hooks';

import { Dialog } from './overlays';

export const WELCOME_DELAY_MS = 2000;

export function WelcomeDialog() {
  const dispatch = useAppDispatch();
  const onboarded = useAppSelector((state) => state.config.onboarded);
  const [due, setDue] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (onboarded) return;
    const timer = setTimeout(() => setDue(true), WELCOME_DELAY_MS);
    return () => clearTimeout(timer);
  }, [onboarded]);
  useEffect(() => {
    if (due && !onboarded) button.current?.focus();
  }, [due, onboarded]);
  if (onboarded || !due) return null;
  const done = () => dispatch(SET_ONBOARDED(true));
  return (
    <Dialog title="Welcome to Vellaris" onClose={done}>
      <p className="mt-3 text-sm">Hey, thanks for giving Vellaris a shot.</p>
      <p className="mt-2 text-sm opacity-80">
        Vellaris keeps your notes as plain Markdown files in folders you choose. Write, link and
        organise them, find anything with search, and shape them into views as your work grows.
      </p>
      <p className="mt-2 text-sm opacity-80">
        Your notes never leave your device unless you choose to sync. No sign-ups, no telemetry.
      </p>
      <div className="mt-5 flex justify-end">
        <button
          ref={button}
          type="button"
          className="rounded bg-accent px-3 py-1.5 text-sm text-white"
          onClick={done}
        >
          Let&apos;s dive in
        </button>
      </div>
    </Dialog>
  );
}
