import { Component, type ErrorInfo, type ReactNode } from 'react';
import { TriangleAlert } from 'lucide-react';
import { EmptyState } from '../tracks';

export const VIEW_FAILED_TITLE = 'Не удалось показать этот раздел';
export const VIEW_FAILED_TEXT = 'Остальные разделы работают. Попробуйте ещё раз или откройте другой раздел.';

interface State {
  failed: boolean;
}

/**
 * One view's failure stays in that view: the sidebar, the player and the other views go on,
 * and the listener can try the view again without restarting the program.
 */
export class ViewBoundary extends Component<{ children: ReactNode }, State> {
  override state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[ZVK] view failed', error, info.componentStack);
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div role="alert">
        <EmptyState
          icon={TriangleAlert}
          title={VIEW_FAILED_TITLE}
          text={VIEW_FAILED_TEXT}
          action={
            <button type="button" className="secondary-button" onClick={() => this.setState({ failed: false })}>
              Повторить
            </button>
          }
        />
      </div>
    );
  }
}
