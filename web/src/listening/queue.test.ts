import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createListeningQueue, queueKey, type QueueDeps } from './queue';
import type { ListeningEvent } from './tracker';

const ev = (n: number) => ({ id: `e${n}` }) as unknown as ListeningEvent;
const ids = (list: ListeningEvent[]) => list.map((e) => e.id);

let stored: Map<string, ListeningEvent[]>;
let user: string | null;
let sent: ListeningEvent[][];
let submit: (events: ListeningEvent[]) => Promise<unknown>;
let outbox: ReturnType<typeof createListeningQueue>;
const newQueue = (deps: QueueDeps) => (outbox = createListeningQueue(deps));

beforeEach(() => {
  stored = new Map();
  user = 'A';
  sent = [];
  submit = async (events) => {
    sent.push(events);
  };
  newQueue({
    read: (key) => [...(stored.get(key) ?? [])],
    write: (key, events) => stored.set(key, [...events]),
    currentUserId: () => user,
    submit: (events) => submit(events),
  });
});

describe('listening queue', () => {
  it('sends in batches of 50 until the queue is empty', async () => {
    user = null;
    await outbox.enqueueListeningEvents(
      'A',
      Array.from({ length: 120 }, (_, i) => ev(i)),
    );
    user = 'A';
    await outbox.flushListeningQueue();
    expect(sent.map((b) => b.length)).toEqual([50, 50, 20]);
    expect(stored.get(queueKey('A'))).toEqual([]);
  });

  it('keeps only the newest 1000 events', async () => {
    user = null;
    await outbox.enqueueListeningEvents(
      'A',
      Array.from({ length: 990 }, (_, i) => ev(i)),
    );
    await outbox.enqueueListeningEvents(
      'A',
      Array.from({ length: 20 }, (_, i) => ev(990 + i)),
    );
    const queue = stored.get(queueKey('A'))!;
    expect(queue).toHaveLength(1000);
    expect(queue[0].id).toBe('e10');
    expect(queue.at(-1)!.id).toBe('e1009');
  });

  it('a failed send leaves the queue unchanged for the next trigger', async () => {
    user = null;
    await outbox.enqueueListeningEvents('A', [ev(1), ev(2)]);
    user = 'A';
    submit = () => Promise.reject(new Error('offline'));
    await outbox.flushListeningQueue();
    expect(ids(stored.get(queueKey('A'))!)).toEqual(['e1', 'e2']);
  });

  it('one flush at a time; events added during a send stay queued and go next', async () => {
    user = null;
    await outbox.enqueueListeningEvents('A', [ev(1), ev(2)]);
    user = 'A';
    let release!: () => void;
    submit = (events) => {
      sent.push(events);
      return sent.length === 1 ? new Promise<void>((r) => (release = r)) : Promise.resolve();
    };
    const first = outbox.flushListeningQueue();
    const second = outbox.flushListeningQueue();
    expect(second).toBe(first);
    await Promise.resolve();
    stored.set(queueKey('A'), [...stored.get(queueKey('A'))!, ev(3)]);
    release();
    await first;
    expect(sent.map(ids)).toEqual([['e1', 'e2'], ['e3']]);
    expect(stored.get(queueKey('A'))).toEqual([]);
  });

  it("another user's events wait for that user's sign-in", async () => {
    user = null;
    await outbox.enqueueListeningEvents('A', [ev(1)]);
    user = 'B';
    await outbox.enqueueListeningEvents('B', [ev(2)]);
    expect(sent.map(ids)).toEqual([['e2']]);
    expect(ids(stored.get(queueKey('A'))!)).toEqual(['e1']);
  });

  it('stops when the user signs out between batches', async () => {
    user = null;
    await outbox.enqueueListeningEvents(
      'A',
      Array.from({ length: 60 }, (_, i) => ev(i)),
    );
    user = 'A';
    submit = async (events) => {
      sent.push(events);
      user = null;
    };
    await outbox.flushListeningQueue();
    expect(sent).toHaveLength(1);
    expect(stored.get(queueKey('A'))).toHaveLength(10);
  });

  it('the save chain logs a failed save and goes on', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    let fail = true;
    newQueue({
      read: (key) => [...(stored.get(key) ?? [])],
      write: (key, events) => {
        if (fail) {
          fail = false;
          throw new Error('full');
        }
        stored.set(key, [...events]);
      },
      currentUserId: () => null,
      submit: async () => undefined,
    });
    outbox.storeListeningEvent('A', ev(1));
    outbox.storeListeningEvent('A', ev(2));
    await outbox.pendingSaves();
    expect(warn).toHaveBeenCalledWith('[Listening] Не удалось сохранить событие', expect.any(Error));
    expect(ids(stored.get(queueKey('A'))!)).toEqual(['e2']);
    warn.mockRestore();
  });
});

describe('listening queue overflow during a send', () => {
  it('drops only the events that were sent, never unsent ones', async () => {
    user = null;
    await outbox.enqueueListeningEvents(
      'A',
      Array.from({ length: 1000 }, (_, i) => ev(i)),
    );
    user = 'A';
    let release!: () => void;
    submit = (events) => {
      sent.push(events);
      return sent.length === 1 ? new Promise<void>((r) => (release = r)) : Promise.reject(new Error('stop'));
    };
    const flushing = outbox.flushListeningQueue();
    await Promise.resolve();
    // Ten new events push the ten oldest (all in the batch being sent) out of the queue.
    const adding = outbox.enqueueListeningEvents(
      'A',
      Array.from({ length: 10 }, (_, i) => ev(1000 + i)),
    );
    release();
    await Promise.all([flushing, adding]);
    const left = ids(stored.get(queueKey('A'))!);
    expect(left).toHaveLength(960);
    expect(left[0]).toBe('e50');
    expect(left.at(-1)).toBe('e1009');
  });
});

describe('storing while a send hangs', () => {
  it('writes every later event to storage at once; only the send stays pending', async () => {
    let answer: (() => void) | null = null;
    submit = (events) => {
      sent.push(events);
      // Only the first send hangs until the test answers it.
      return sent.length === 1 ? new Promise<void>((resolve) => (answer = resolve)) : Promise.resolve();
    };
    outbox.storeListeningEvent('A', ev(1));
    outbox.storeListeningEvent('A', ev(2));
    outbox.storeListeningEvent('A', ev(3));
    // Nothing was awaited: the hanging send holds none of them back.
    expect(ids(stored.get(queueKey('A'))!)).toEqual(['e1', 'e2', 'e3']);
    let settled = false;
    void outbox.pendingSaves().then(() => (settled = true));
    await Promise.resolve();
    await Promise.resolve();
    expect(settled).toBe(false);
    answer!();
    await outbox.pendingSaves();
    expect(sent.map(ids)).toEqual([['e1'], ['e2', 'e3']]);
    expect(stored.get(queueKey('A'))).toEqual([]);
  });
});
