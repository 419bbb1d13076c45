/** The keyboard focus mark of the title bar's controls. */
export const focusRing =
  'outline-none focus-visible:ring-2 focus-visible:ring-[var(--color-border-accent)] focus-visible:ring-inset';
