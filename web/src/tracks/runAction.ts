import { errorText } from '../frame';
import { showNotice } from '../store';

export const ACTION_FAILED = 'Не удалось выполнить действие';

/** Runs a button's work; a failure, at once or later, becomes the notice line. */
export function runAction(action: () => unknown): Promise<void> {
  const fail = (error: unknown) => {
    showNotice(errorText(error, ACTION_FAILED));
  };
  try {
    return Promise.resolve(action()).then(() => undefined, fail);
  } catch (error) {
    fail(error);
    return Promise.resolve();
  }
}
