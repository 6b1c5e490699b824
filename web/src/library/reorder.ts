// Dragged rows: each move shows at once and reaches the service in order, one request per
// move, each carrying the whole order as the rows stand when it leaves. A refused move is
// taken back alone; once every move has had its answer the list is loaded again.

interface Move {
  key: string;
  from: number;
  resolve(): void;
  reject(error: unknown): void;
}

export interface ReorderDeps<T> {
  key(row: T): string;
  send(rows: T[]): Promise<unknown>;
  reload(): Promise<unknown>;
  /** The rows to draw: the local order while moves are on their way, else null (the loaded rows). */
  show(rows: T[] | null): void;
}

/** The rows with the one at `from` taken out and put back at `to`; the same list when either is outside. */
export function moveRow<T>(rows: T[], from: number, to: number): T[] {
  if (from < 0 || from >= rows.length || to < 0 || to >= rows.length || from === to) return rows;
  const next = rows.slice();
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

/** Freshly loaded rows in the local order; rows the local order does not know come first. */
export function arrangeRows<T>(loaded: T[], order: T[], key: (row: T) => string): T[] {
  const place = new Map(order.map((row, index) => [key(row), index]));
  const known = loaded.filter((row) => place.has(key(row)));
  known.sort((a, b) => place.get(key(a))! - place.get(key(b))!);
  return [...loaded.filter((row) => !place.has(key(row))), ...known];
}

export function createReorderQueue<T>(deps: ReorderDeps<T>) {
  let loaded: T[] = [];
  let local: T[] | null = null;
  const moves: Move[] = [];
  let running = false;

  const rows = () => local ?? loaded;
  const show = (next: T[] | null) => {
    local = next;
    deps.show(next);
  };

  function loadedRows(list: T[]): void {
    loaded = list;
    if (local) show(arrangeRows(list, local, deps.key));
  }

  async function pump(): Promise<void> {
    running = true;
    while (moves.length > 0) {
      const move = moves[0];
      try {
        await deps.send(rows());
        move.resolve();
      } catch (error) {
        // Only this move goes back; later ones keep their places.
        const current = rows();
        const at = current.findIndex((row) => deps.key(row) === move.key);
        if (at >= 0) show(moveRow(current, at, Math.min(move.from, current.length - 1)));
        move.reject(error);
      }
      moves.shift();
    }
    try {
      await deps.reload();
    } catch {
      // The rows stay as the listener left them until the next load.
    }
    running = false;
    if (moves.length > 0) void pump();
    else show(null);
  }

  /** Moves a row; settles when the service has its answer for this move. */
  function move(from: number, to: number): Promise<void> {
    const current = rows();
    const next = moveRow(current, from, to);
    if (next === current) return Promise.resolve();
    show(next);
    const done = new Promise<void>((resolve, reject) => {
      moves.push({ key: deps.key(current[from]), from, resolve, reject });
    });
    if (!running) void pump();
    return done;
  }

  return { move, loadedRows };
}

export type ReorderQueue<T> = ReturnType<typeof createReorderQueue<T>>;
