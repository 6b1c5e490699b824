import { Component, type ErrorInfo, type ReactNode } from 'react';

interface Props {
  children: ReactNode;
  /** What is drawn in place of a failed part, with a way to draw it again; the whole window's by default. */
  fallback?: (retry: () => void) => ReactNode;
  /** The failed part's name in the console. */
  label?: string;
}

interface State {
  failed: boolean;
}

export class ErrorBoundary extends Component<Props, State> {
  override state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(`[ZVK] ${this.props.label ?? 'interface'} failed`, error, info.componentStack);
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    if (this.props.fallback) return this.props.fallback(() => this.setState({ failed: false }));
    return (
      <div className="fatal-error">
        <h1>Не удалось открыть интерфейс</h1>
        <p>Обновите страницу, чтобы попробовать снова.</p>
        <button type="button" onClick={() => window.location.reload()}>
          Перезапустить
        </button>
      </div>
    );
  }
}
