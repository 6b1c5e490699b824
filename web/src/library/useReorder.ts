import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { createReorderQueue } from './reorder';

export interface ReorderRequests<T> {
  send(rows: T[]): Promise<unknown>;
  reload(): Promise<unknown>;
}

/**
 * The rows as the listener dragged them while the moves are on their way, and the move
 * itself. `scope` names the list: a new one starts a new queue.
 */
export function useReorder<T extends { id: string }>(list: T[], scope: string, requests: ReorderRequests<T>) {
  const [local, setLocal] = useState<{ scope: string; rows: T[] } | null>(null);
  const latest = useRef(requests);
  useLayoutEffect(() => {
    latest.current = requests;
  });
  const queue = useMemo(
    () =>
      createReorderQueue<T>({
        key: (row) => row.id,
        send: (rows) => latest.current.send(rows),
        reload: () => latest.current.reload(),
        show: (rows) => setLocal(rows ? { scope, rows } : null),
      }),
    [scope],
  );
  useEffect(() => queue.loadedRows(list), [queue, list]);
  const rows = local && local.scope === scope ? local.rows : list;
  return { rows, move: queue.move };
}
