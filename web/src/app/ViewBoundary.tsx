import type { ReactNode } from 'react';
import { TriangleAlert } from 'lucide-react';
import { ErrorBoundary } from '../frame/ErrorBoundary';
import { EmptyState } from '../tracks';

export const VIEW_FAILED_TITLE = 'Не удалось показать этот раздел';
export const VIEW_FAILED_TEXT = 'Остальные разделы работают. Попробуйте ещё раз или откройте другой раздел.';

/**
 * One view's failure stays in that view: the sidebar, the player and the other views go on,
 * and the listener can try the view again without restarting the program.
 */
export function ViewBoundary({ children }: { children: ReactNode }) {
  return (
    <ErrorBoundary
      label="view"
      fallback={(retry) => (
        <div role="alert">
          <EmptyState
            icon={TriangleAlert}
            title={VIEW_FAILED_TITLE}
            text={VIEW_FAILED_TEXT}
            action={
              <button type="button" className="secondary-button" onClick={retry}>
                Повторить
              </button>
            }
          />
        </div>
      )}
    >
      {children}
    </ErrorBoundary>
  );
}
