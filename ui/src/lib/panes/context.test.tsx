import { renderToString } from 'react-dom/server';
import { describe, expect, it } from 'vitest';

import { useSplitPaneActions, useSplitPaneSelector } from './context';

function Reader() {
  useSplitPaneSelector((snapshot) => snapshot.tabs);
  return null;
}

function Actor() {
  useSplitPaneActions();
  return null;
}

describe('the pane provider hooks', () => {
  it.each([
    { hook: Reader, text: 'useSplitPaneSelector must be used within a SplitPaneProvider' },
    { hook: Actor, text: 'useSplitPaneActions must be used within a SplitPaneProvider' },
  ])('refuse to run outside the provider: $text', ({ hook: Hook, text }) => {
    expect(() => renderToString(<Hook />)).toThrow(text);
  });
});
