// The like button of the public player for tracks of a profile's "liked" section.
import { useCallback, useEffect, useState } from 'react';
import { likeTrack, unlikeTrack } from '../api';
import type { Track } from '../api/types';
import { errorText } from '../frame';
import { reloadLibrary, toggleLike } from '../session';
import { appStore, setAppState, showNotice } from '../store';
import {
  announceMembership,
  AUTH_EXPIRED_EVENT,
  batchRecords,
  LIKE_FAILED,
  MEMBERSHIP_EVENT,
  OWNED_LIBRARY_EVENT,
  type MembershipAnnouncement,
  type MembershipRecord,
} from './membership';
import { publicRequest, PublicRequestError } from './publicRequest';

export const MEMBERSHIP_WAIT_MS = 400;

const key = (account: string, trackId: string) => `${account}:${trackId}`;

/** Whether the track is a profile's "liked" entry (not a playlist's). */
export function isProfileLikedEntry(track: Track | null): boolean {
  const entry = track?.publicProfileEntry;
  return !!entry && entry.source === 'liked' && !entry.playlistId;
}

export interface PublicLike {
  status: (track: Track) => boolean | null;
  toggle: (track: Track) => void;
}

export function usePublicLike(track: Track | null): PublicLike {
  const session = appStore((s) => s.session);
  const token = session?.token ?? null;
  // Other tracks follow the library, so a like made anywhere shows here at once.
  const liked = appStore((s) => s.liked);
  const [records, setRecords] = useState<Map<string, MembershipRecord>>(() => new Map());
  const [busy, setBusy] = useState(false);
  const [owner, setOwner] = useState(token);
  if (owner !== token) {
    setOwner(token);
    setRecords(new Map());
  }

  useEffect(() => {
    const onAnnounce = (e: Event) => {
      const detail = (e as CustomEvent<MembershipAnnouncement>).detail;
      if (!detail || detail.viewerId !== appStore.getState().session?.user.id) return;
      setRecords((prev) => {
        const next = new Map(prev);
        for (const r of detail.values) next.set(key(detail.account, r.trackId), r);
        return next;
      });
    };
    window.addEventListener(MEMBERSHIP_EVENT, onAnnounce);
    return () => window.removeEventListener(MEMBERSHIP_EVENT, onAnnounce);
  }, []);

  const entry = isProfileLikedEntry(track) ? track!.publicProfileEntry! : null;
  const trackId = track?.id ?? '';
  const known = entry ? records.has(key(entry.account, trackId)) : true;
  useEffect(() => {
    if (!entry || known || !token || trackId.startsWith('profile:')) return;
    const controller = new AbortController();
    const timer = setTimeout(() => {
      publicRequest(`/users/${entry.account}/membership`, {
        token,
        method: 'POST',
        body: { ids: [entry.id] },
        signal: controller.signal,
      }).then(
        (answer) => announceMembership(entry.account, token, batchRecords([entry.id], answer, null)),
        (error) => {
          if (
            error instanceof PublicRequestError &&
            error.status === 401 &&
            appStore.getState().session?.token === token
          ) {
            window.dispatchEvent(new Event(AUTH_EXPIRED_EVENT));
          }
        },
      );
    }, MEMBERSHIP_WAIT_MS);
    return () => {
      clearTimeout(timer);
      controller.abort();
    };
  }, [entry?.account, entry?.id, known, token, trackId]); // eslint-disable-line react-hooks/exhaustive-deps

  const status = useCallback(
    (t: Track): boolean | null => {
      if (!isProfileLikedEntry(t)) return liked.some((l) => l.id === t.id);
      const r = records.get(key(t.publicProfileEntry!.account, t.id));
      return !r || busy ? null : r.liked;
    },
    [records, busy, liked],
  );

  const toggle = useCallback(
    (t: Track) => {
      if (!isProfileLikedEntry(t)) {
        void toggleLike(t).catch((error) => showNotice(errorText(error)));
        return;
      }
      const account = t.publicProfileEntry!.account;
      const r = records.get(key(account, t.id));
      if (!r || busy || r.trackId !== t.id || !token) return;
      const like = !r.liked;
      setBusy(true);
      void (async () => {
        try {
          if (like) await likeTrack(t.id);
          else await unlikeTrack(t.id);
          const current = appStore.getState().session;
          if (current?.token !== token) return;
          const rest = appStore.getState().liked.filter((l) => l.id !== t.id);
          const { publicProfileEntry: _entry, ...clean } = t;
          setAppState({ liked: like ? [clean as Track, ...rest] : rest });
          announceMembership(account, token, [{ ...r, liked: like }]);
          if (String(current.user.accountNumber ?? '') === account) {
            window.dispatchEvent(
              new CustomEvent(OWNED_LIBRARY_EVENT, { detail: { account, viewerId: current.user.id } }),
            );
          }
          showNotice(like ? 'Трек добавлен в любимое' : 'Трек убран из любимого');
          void reloadLibrary().catch(() => undefined);
        } catch (error) {
          if (appStore.getState().session?.token !== token) return;
          if (error instanceof PublicRequestError && error.status === 401) {
            window.dispatchEvent(new Event(AUTH_EXPIRED_EVENT));
          } else if ((error as { status?: number })?.status === 401) {
            window.dispatchEvent(new Event(AUTH_EXPIRED_EVENT));
          } else showNotice(errorText(error, LIKE_FAILED));
        } finally {
          setBusy(false);
        }
      })();
    },
    [records, busy, token],
  );

  return { status, toggle };
}
