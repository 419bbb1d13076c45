import { Component } from 'react';
import type { ErrorInfo, ReactNode } from 'react';

import { ErrorPage } from './ErrorPage';
import { shouldResetAutomatically } from './errorRecovery';

interface Props {
  children: ReactNode;
  /** Clears the current workspace's panes and tabs, then goes to "/". */
  onGoHome(): void;
}

interface State {
  error: unknown;
  phase: 'ok' | 'caught' | 'resetting' | 'failed';
  componentStack: string | null;
}

/** The shell's error boundary: transient errors reset it (a few times), others show the error page. */
export class ShellErrorBoundary extends Component<Props, State> {
  state: State = { error: null, phase: 'ok', componentStack: null };
  private timer: ReturnType<typeof setTimeout> | undefined;

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, phase: 'caught' };
  }

  // The decision is taken here, once per error (render may run twice).
  componentDidCatch(error: unknown, info: ErrorInfo): void {
    if (shouldResetAutomatically(error)) {
      this.setState({ phase: 'resetting' });
      this.timer = setTimeout(this.reset, 0);
      return;
    }
    this.setState({ phase: 'failed', componentStack: info.componentStack ?? null });
  }

  componentWillUnmount(): void {
    clearTimeout(this.timer);
  }

  private reset = () => {
    this.setState({ error: null, phase: 'ok', componentStack: null });
  };

  render() {
    if (this.state.phase === 'ok') return this.props.children;
    if (this.state.phase !== 'failed') return null;
    return (
      <ErrorPage
        error={this.state.error}
        componentStack={this.state.componentStack}
        onGoHome={() => {
          this.reset();
          this.props.onGoHome();
        }}
      />
    );
  }
}
