import { useCallback, useRef, useState } from 'react';
import { errorText } from '../frame';

export interface Runner {
  busy: boolean;
  error: string | null;
  setError: (error: string | null) => void;
  /** One action at a time: a second one while busy is refused. */
  run: (action: () => Promise<void>) => Promise<void>;
}

export function useRunner(): Runner {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const run = useCallback(async (action: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (e) {
      setError(errorText(e));
    } finally {
      running.current = false;
      setBusy(false);
    }
  }, []);
  return { busy, error, setError, run };
}

/** A failure of the listener's own input, shown like a service error. */
export function fail(text: string): never {
  throw new Error(text);
}
