// Whether the viewer has liked the tracks of a profile's "liked" section.
import { useCallback, useEffect, useRef, useState } from 'react';
import { likeTrack, unlikeTrack } from '../api';
import type { Track } from '../api/types';
import { errorText } from '../frame';
import { reloadLibrary, resolvePlayableTrack } from '../session';
import { appStore, setAppState, showNotice } from '../store';
import { publicRequest, PublicRequestError } from './publicRequest';

export interface MembershipRecord {
  entryId: string;
  trackId: string;
  liked: boolean;
}

export const MEMBERSHIP_EVENT = 'zvk:public-profile-membership';
export const OWNED_LIBRARY_EVENT = 'zvk:public-owned-library-changed';
export const AUTH_EXPIRED_EVENT = 'zvk:profile-auth-expired';
export const PUBLIC_ADD_EVENT = 'zvk:public-add';

const BATCH = 100;
const WORKERS = 4;
export const MEMBERSHIP_PARTIAL = 'Статус некоторых треков недоступен.';
export const MEMBERSHIP_FAILED = 'Не удалось проверить статус треков.';
export const TRACK_CHANGED = 'Данные трека изменились. Обновите проверку.';
export const LIKE_FAILED = 'Не удалось обновить любимые треки';

export interface MembershipAnnouncement {
  viewerId: string;
  account: string;
  values: MembershipRecord[];
}

/** Tells the page's player about membership records while `token` is still the signed-in one. */
export function announceMembership(
  account: string,
  token: string | null | undefined,
  values: MembershipRecord[],
): void {
  const session = appStore.getState().session;
  if (!token || !session || session.token !== token || !values.length) return;
  const detail: MembershipAnnouncement = { viewerId: session.user.id, account, values };
  window.dispatchEvent(new CustomEvent(MEMBERSHIP_EVENT, { detail }));
}

/** Splits ids into batches of 100. */
export function membershipBatches(ids: string[]): string[][] {
  const out: string[][] = [];
  for (let i = 0; i < ids.length; i += BATCH) out.push(ids.slice(i, i + BATCH));
  return out;
}

/** Keeps the answer's records of this batch, their `liked` read from `likedIds` when given. */
export function batchRecords(batch: string[], answer: unknown, likedIds: Set<string> | null): MembershipRecord[] {
  const wanted = new Set(batch);
  const list = Array.isArray(answer) ? answer : [];
  return list.flatMap((r) => {
    if (!r || typeof r !== 'object') return [];
    const { entryId, trackId, liked } = r as Record<string, unknown>;
    if (typeof entryId !== 'string' || typeof trackId !== 'string' || !wanted.has(entryId)) return [];
    return [{ entryId, trackId, liked: likedIds ? likedIds.has(trackId) : liked === true }];
  });
}

const isSignedIn = (token: string | null) => !!token && appStore.getState().session?.token === token;

export interface MembershipOptions {
  account: string;
  token: string | null;
  items: Array<{ id: string; source?: unknown }>;
  enabled: boolean;
  onExpired: () => void;
  onLogin: () => void;
  /** Liked entries that must leave the owner's own profile list. */
  onEntriesLeft: (entryIds: string[]) => void;
  own: boolean;
}

export interface Membership {
  status: (track: Track) => boolean | null;
  toggle: (track: Track) => void;
  error: string;
  recheck: () => void;
}

export function useProfileMembership(o: MembershipOptions): Membership {
  const { account, token, items, enabled } = o;
  const [records, setRecords] = useState<Map<string, MembershipRecord>>(() => new Map());
  const [error, setError] = useState('');
  const [busy, setBusy] = useState<Set<string>>(() => new Set());
  const [round, setRound] = useState(0);
  const recordsRef = useRef(records);
  recordsRef.current = records;
  const callbacks = useRef(o);
  callbacks.current = o;
  const liked = appStore((s) => s.liked);

  // A new profile or viewer forgets everything.
  const [owner, setOwner] = useState(`${account}|${token}`);
  if (owner !== `${account}|${token}`) {
    setOwner(`${account}|${token}`);
    setRecords(new Map());
    setError('');
    setBusy(new Set());
  }

  useEffect(() => {
    if (!enabled || !token) return;
    const missing = items
      .filter((i) => i.source === 'liked' && !recordsRef.current.has(i.id))
      .map((i) => i.id)
      .filter((id, at, all) => all.indexOf(id) === at);
    if (!missing.length) return;
    const controller = new AbortController();
    const queue = membershipBatches(missing);
    const worker = async () => {
      for (let batch = queue.shift(); batch && !controller.signal.aborted; batch = queue.shift()) {
        const likedBefore = appStore.getState().liked;
        try {
          const answer = await publicRequest(`/users/${account}/membership`, {
            token,
            method: 'POST',
            body: { ids: batch },
            signal: controller.signal,
          });
          if (controller.signal.aborted) return;
          const likedNow = appStore.getState().liked;
          const got = batchRecords(batch, answer, likedNow === likedBefore ? null : new Set(likedNow.map((t) => t.id)));
          announceMembership(account, token, got);
          setRecords((prev) => {
            const next = new Map(prev);
            for (const r of got) next.set(r.entryId, r);
            return next;
          });
          if (got.length < batch.length) setError(MEMBERSHIP_PARTIAL);
        } catch (err) {
          if (controller.signal.aborted) return;
          if (err instanceof PublicRequestError && err.status === 401 && isSignedIn(token)) {
            controller.abort();
            callbacks.current.onExpired();
            callbacks.current.onLogin();
            return;
          }
          setError(MEMBERSHIP_FAILED);
        }
      }
    };
    for (let i = 0; i < Math.min(WORKERS, queue.length); i++) void worker();
    return () => controller.abort();
  }, [account, token, items, enabled, round]);

  // The owner's own profile: entries whose track left the liked list leave the page.
  const seenLiked = useRef(liked);
  useEffect(() => {
    if (seenLiked.current === liked) return;
    const likedIds = new Set(liked.map((t) => t.id));
    const gone = new Set(seenLiked.current.map((t) => t.id).filter((id) => !likedIds.has(id)));
    seenLiked.current = liked;
    const current = recordsRef.current;
    if (!current.size) return;
    const left: string[] = [];
    const next = new Map<string, MembershipRecord>();
    for (const [id, r] of current) {
      if (callbacks.current.own && gone.has(r.trackId)) left.push(id);
      next.set(id, { ...r, liked: likedIds.has(r.trackId) });
    }
    setRecords(next);
    announceMembership(account, token, [...next.values()]);
    if (left.length) callbacks.current.onEntriesLeft(left);
  }, [liked, account, token]);

  const status = useCallback(
    (track: Track): boolean | null => {
      if (!enabled || !token) return null;
      const entry = track.publicProfileEntry;
      const r = entry ? records.get(entry.id) : undefined;
      if (!r || busy.has(r.trackId)) return null;
      return r.liked;
    },
    [enabled, token, records, busy],
  );

  const toggle = useCallback(
    (track: Track) => {
      const entry = track.publicProfileEntry;
      const r = entry ? recordsRef.current.get(entry.id) : undefined;
      if (!token || !r || busy.has(r.trackId)) return;
      const trackId = r.trackId;
      setBusy((b) => new Set(b).add(trackId));
      const done = () =>
        setBusy((b) => {
          const next = new Set(b);
          next.delete(trackId);
          return next;
        });
      void (async () => {
        try {
          const like = !r.liked;
          let resolved: Track | null = null;
          if (like) {
            resolved = await resolvePlayableTrack(track);
            if (resolved.id !== trackId) {
              showNotice(TRACK_CHANGED);
              return;
            }
          }
          if (like) await likeTrack(trackId);
          else await unlikeTrack(trackId);
          if (!isSignedIn(token)) return;
          const before = appStore.getState().liked;
          const wasListed = before.some((t) => t.id === trackId);
          if (like && resolved) {
            const { publicProfileEntry: _entry, ...clean } = resolved;
            setAppState({ liked: [clean as Track, ...before.filter((t) => t.id !== trackId)] });
          } else setAppState({ liked: before.filter((t) => t.id !== trackId) });
          const flipped = [...recordsRef.current.values()]
            .filter((rec) => rec.trackId === trackId)
            .map((rec) => ({ ...rec, liked: like }));
          setRecords((prev) => {
            const next = new Map(prev);
            for (const rec of flipped) next.set(rec.entryId, rec);
            return next;
          });
          announceMembership(account, token, flipped);
          if (!like && callbacks.current.own && !wasListed && entry) callbacks.current.onEntriesLeft([entry.id]);
          showNotice(like ? 'Трек добавлен в любимое' : 'Трек убран из любимого');
          void reloadLibrary().catch(() => undefined);
        } catch (err) {
          if (!isSignedIn(token)) return;
          showNotice(errorText(err, LIKE_FAILED));
          setRecords((prev) => new Map([...prev].filter(([, rec]) => rec.trackId !== trackId)));
          setRound((n) => n + 1);
        } finally {
          done();
        }
      })();
    },
    [account, token, busy],
  );

  const recheck = useCallback(() => {
    setError('');
    setRound((n) => n + 1);
  }, []);
  return { status, toggle, error, recheck };
}
