import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { publicProfileTrack } from '../api';
import type { Track } from '../api/types';
import { appUrl, errorText } from '../frame';
import { playTracks } from '../player';
import { appStore } from '../store';
import { TrackTable } from '../tracks';
import { useProfileMembership, OWNED_LIBRARY_EVENT, PUBLIC_ADD_EVENT } from './membership';
import { ProfileBanner, ProfileImage } from './ProfileImages';
import {
  displayName,
  filterTracks,
  firstSection,
  formatCount,
  formatJoinDate,
  isListPage,
  isPlaylistHead,
  isProfileFacts,
  listPath,
  lowerCounts,
  profileSections,
  withCursor,
  type ListPage,
  type ProfileCounts,
  type ProfileFacts,
  type SectionKey,
} from './profilePath';
import { publicRequest } from './publicRequest';
import { useProfileTrackVersion } from './useProfileTrackVersion';

export const PREVIEW_NOTICE = 'Это предпросмотр. Здесь показано, что увидит посетитель профиля.';

export interface PublicProfileViewProps {
  account: string;
  playlistId?: string | null;
  preview?: boolean;
  mobile?: boolean;
  hideHero?: boolean;
  token?: string | null;
  onLogin?: () => void;
  onExpired?: () => void;
  onNavigate?: (playlistId: string | null) => void;
}

interface ListItem extends Track {
  source?: string;
  name?: string;
  trackCount?: number;
  description?: string;
}

interface PlaylistHead {
  id: string;
  name?: string;
  artworkUrl?: string | null;
  trackCount?: number;
  description?: string;
}

const plainClick = (e: MouseEvent) => e.button === 0 && !e.metaKey && !e.ctrlKey && !e.shiftKey && !e.altKey;

/** A listener's public profile: hero, sections and their lists, or one of their playlists. */
export function PublicProfileView(props: PublicProfileViewProps) {
  const { account, playlistId = null, preview = false, mobile = false, hideHero = false, token = null } = props;
  const callbacks = useRef(props);
  callbacks.current = props;
  const [retry, setRetry] = useState(0);
  const [listRetry, setListRetry] = useState(0);
  const [ownChanges, setOwnChanges] = useState(0);
  const [profile, setProfile] = useState<ProfileFacts | null>(null);
  const [profileError, setProfileError] = useState('');
  const [section, setSection] = useState<SectionKey>('all');
  // One state: an entry leaving the list lowers the counts in the same pure update.
  const [music, setMusic] = useState<{ items: ListItem[]; counts: ProfileCounts | null }>({ items: [], counts: null });
  const { items, counts } = music;
  const [cursor, setCursor] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [moreLoading, setMoreLoading] = useState(false);
  // A failed further page is retried by itself, keeping the pages already shown.
  const [listFailure, setListFailure] = useState<{ text: string; more: boolean } | null>(null);
  const listError = listFailure?.text ?? '';
  const [playlist, setPlaylist] = useState<PlaylistHead | null>(null);
  const [filter, setFilter] = useState('');
  const [previewOpen, setPreviewOpen] = useState(false);
  const generation = useRef(0);
  const session = appStore((s) => s.session);
  const own = !!session && String(session.user.accountNumber ?? '') === account;
  useProfileTrackVersion();

  useEffect(() => {
    if (playlistId) return;
    const controller = new AbortController();
    publicRequest<ProfileCounts>(`/users/${account}/counts`, { signal: controller.signal }).then(
      (answer) => setMusic((m) => ({ ...m, counts: answer })),
      () => undefined,
    );
    return () => controller.abort();
  }, [account, playlistId, retry, ownChanges]);

  useEffect(() => {
    const controller = new AbortController();
    setProfile(null);
    setProfileError('');
    publicRequest<ProfileFacts>(`/users/${account}`, { signal: controller.signal, shape: isProfileFacts }).then(
      (answer) => {
        setProfile(answer);
        setSection(firstSection(answer));
        if (!preview) document.title = `${displayName(answer, 'Профиль')} · ZVK`;
      },
      (error) => {
        if (!controller.signal.aborted) setProfileError(errorText(error));
      },
    );
    return () => controller.abort();
  }, [account, retry, preview]);

  const path = listPath(account, section, playlistId);
  useEffect(() => {
    if (!profile) return;
    const number = ++generation.current;
    const controller = new AbortController();
    setMusic((m) => ({ ...m, items: [] }));
    setCursor(null);
    setFilter('');
    setListFailure(null);
    setMoreLoading(false);
    const playlistsPart = !!playlistId || section === 'playlists';
    if (!(playlistsPart ? profile.playlistsPublic : profile.libraryPublic)) {
      setLoading(false);
      return;
    }
    setLoading(true);
    void (async () => {
      try {
        if (playlistId) {
          const head = await publicRequest<PlaylistHead>(`/users/${account}/playlists/${playlistId}`, {
            signal: controller.signal,
            shape: isPlaylistHead,
          });
          if (number === generation.current) setPlaylist(head);
        }
        const page = await publicRequest<ListPage<ListItem>>(path, { signal: controller.signal, shape: isListPage });
        if (number !== generation.current) return;
        setMusic((m) => ({ ...m, items: page.items }));
        setCursor(page.nextCursor ?? null);
      } catch (error) {
        if (number === generation.current && !controller.signal.aborted) {
          setListFailure({ text: errorText(error), more: false });
        }
      } finally {
        if (number === generation.current) setLoading(false);
      }
    })();
    return () => controller.abort();
  }, [profile, path, playlistId, section, account, ownChanges, listRetry]);

  const loadMore = () => {
    if (!cursor) return;
    const number = generation.current;
    setListFailure(null);
    setMoreLoading(true);
    publicRequest<ListPage<ListItem>>(withCursor(path, cursor), { shape: isListPage }).then(
      (page) => {
        if (number !== generation.current) return;
        setMusic((m) => ({ ...m, items: [...m.items, ...page.items] }));
        setCursor(page.nextCursor ?? null);
        setMoreLoading(false);
      },
      (error) => {
        if (number !== generation.current) return;
        setListFailure({ text: errorText(error), more: true });
        setMoreLoading(false);
      },
    );
  };

  // The owner's likes changed elsewhere on this page: reload the lists and counts.
  useEffect(() => {
    if (preview || playlistId || !own) return;
    const onChanged = (e: Event) => {
      const detail = (e as CustomEvent<{ account?: string; viewerId?: string }>).detail;
      if (detail?.account === account && detail.viewerId === appStore.getState().session?.user.id) {
        setOwnChanges((n) => n + 1);
      }
    };
    window.addEventListener(OWNED_LIBRARY_EVENT, onChanged);
    return () => window.removeEventListener(OWNED_LIBRARY_EVENT, onChanged);
  }, [account, own, playlistId, preview]);

  const trackItems = useMemo(() => (section === 'playlists' && !playlistId ? [] : items), [items, section, playlistId]);
  const onEntriesLeft = useCallback((ids: string[]) => {
    const gone = new Set(ids);
    setMusic((m) => {
      const removed = m.items.filter((i) => gone.has(i.id) && i.source === 'liked').length;
      return { items: m.items.filter((i) => !gone.has(i.id)), counts: lowerCounts(m.counts, removed) };
    });
  }, []);
  const membership = useProfileMembership({
    account,
    token,
    items: trackItems,
    enabled: !preview && !playlistId && !!token,
    own,
    onExpired: () => callbacks.current.onExpired?.(),
    onLogin: () => callbacks.current.onLogin?.(),
    onEntriesLeft,
  });

  const visible = filterTracks(trackItems, filter);
  const tracks = visible.map((item) => publicProfileTrack(item, account, playlistId, token));
  const gated = preview || !token;
  const gate = (): boolean => {
    if (preview) {
      setPreviewOpen(true);
      return false;
    }
    if (!token) {
      callbacks.current.onLogin?.();
      return false;
    }
    return true;
  };
  const navigate = (e: MouseEvent, id: string | null) => {
    if (!plainClick(e) || !callbacks.current.onNavigate) return;
    e.preventDefault();
    callbacks.current.onNavigate(id);
  };

  if (profileError) {
    return (
      <div className="public-profile-view">
        <div className="pp-state" role="alert">
          <p>{profileError}</p>
          <button type="button" className="pp-button" onClick={() => setRetry((n) => n + 1)}>
            Повторить
          </button>
        </div>
      </div>
    );
  }
  if (!profile) {
    return (
      <div className="public-profile-view">
        <p className="pp-state" role="status">
          Загружаем профиль…
        </p>
      </div>
    );
  }

  const sections = profileSections(profile, counts);
  const libraryPart = !!playlistId || section !== 'playlists';
  const partPublic = playlistId || section === 'playlists' ? profile.playlistsPublic : profile.libraryPublic;
  const nothingPublic = !profile.libraryPublic && !profile.playlistsPublic;
  const profileHref = appUrl(`users/${account}`);

  return (
    <div className={`public-profile-view${mobile ? ' mobile' : ''}`}>
      {!hideHero && (
        <section className="pp-hero">
          <ProfileBanner
            url={profile.bannerUrl}
            positionX={profile.bannerPositionX}
            positionY={profile.bannerPositionY}
          />
          <div className="pp-identity">
            <ProfileImage url={profile.avatarUrl} label="Аватар" className="pp-avatar" />
            <div>
              <h1>{displayName(profile, 'Пользователь ZVK')}</h1>
              {profile.username && <p className="pp-username">@{profile.username}</p>}
              <dl className="pp-facts">
                <div>
                  <dt>Номер аккаунта</dt>
                  <dd>#{String(profile.accountNumber ?? account)}</dd>
                </div>
                <div>
                  <dt>Дата регистрации</dt>
                  <dd>{formatJoinDate(profile.createdAt)}</dd>
                </div>
              </dl>
            </div>
          </div>
        </section>
      )}
      <section className="pp-music" aria-label="Музыка пользователя">
        {playlistId ? (
          <>
            {!hideHero && (
              <a className="pp-back" href={profileHref} onClick={(e) => navigate(e, null)}>
                К профилю
              </a>
            )}
            {profile.playlistsPublic ? (
              playlist && (
                <header className="pp-playlist-head">
                  <ProfileImage url={playlist.artworkUrl} label="Обложка плейлиста" className="pp-playlist-cover" />
                  <div>
                    <p className="pp-eyebrow">ПЛЕЙЛИСТ</p>
                    <h2>{playlist.name}</h2>
                    {playlist.description && <p>{playlist.description}</p>}
                    <p>{`${playlist.trackCount ?? 0} треков`}</p>
                  </div>
                </header>
              )
            ) : (
              <p className="pp-state">Плейлисты пользователя закрыты.</p>
            )}
          </>
        ) : nothingPublic ? (
          <div className="pp-state pp-closed">
            <h2>Музыка пока закрыта</h2>
            <p>Пользователь не открыл свою библиотеку и плейлисты.</p>
          </div>
        ) : (
          !mobile && (
            <nav className="pp-tabs" aria-label="Разделы профиля">
              {sections.map((s) => (
                <button
                  key={s.key}
                  type="button"
                  className={s.key === section ? 'active' : undefined}
                  aria-current={s.key === section ? 'true' : undefined}
                  onClick={() => setSection(s.key)}
                >
                  <span>{s.title}</span> <span className="pp-count">{formatCount(s.count)}</span>
                </button>
              ))}
            </nav>
          )
        )}
        {loading ? (
          <p className="pp-state" role="status">
            Загружаем музыку…
          </p>
        ) : (
          partPublic && (
            <>
              <div className="pp-tools">
                {libraryPart && (
                  <button
                    type="button"
                    className="pp-button primary"
                    disabled={!tracks.length}
                    onClick={() => gate() && playTracks(tracks, 0)}
                  >
                    Слушать
                  </button>
                )}
                {mobile && !playlistId && (
                  <select
                    aria-label="Раздел профиля"
                    value={section}
                    onChange={(e) => setSection(e.target.value as SectionKey)}
                  >
                    {sections.map((s) => (
                      <option key={s.key} value={s.key}>
                        {`${s.title} · ${formatCount(s.count)}`}
                      </option>
                    ))}
                  </select>
                )}
                {libraryPart && trackItems.length > 0 && (
                  <input
                    type="search"
                    aria-label="Поиск по трекам профиля"
                    placeholder="Найти в списке"
                    value={filter}
                    onChange={(e) => setFilter(e.target.value)}
                  />
                )}
              </div>
              {listError && (
                <div className="pp-state" role="alert">
                  <p>{listError}</p>
                  <button
                    type="button"
                    className="pp-button"
                    onClick={() => (listFailure?.more ? loadMore() : setListRetry((n) => n + 1))}
                  >
                    Повторить
                  </button>
                </div>
              )}
              {!playlistId && membership.error && (
                <div className="pp-state" role="alert">
                  <p>{membership.error}</p>
                  <button type="button" className="pp-button" onClick={membership.recheck}>
                    Повторить проверку
                  </button>
                </div>
              )}
              {libraryPart ? (
                tracks.length ? (
                  <div
                    className="pp-table"
                    onClickCapture={(e) => {
                      if (!gated) return;
                      const row = (e.target as Element).closest('[role=row]');
                      if (!row || row.classList.contains('track-head')) return;
                      e.stopPropagation();
                      e.preventDefault();
                      gate();
                    }}
                  >
                    <TrackTable
                      tracks={tracks}
                      toggleActive
                      onAdd={(track) => window.dispatchEvent(new CustomEvent(PUBLIC_ADD_EVENT, { detail: track }))}
                      likeStatus={playlistId ? undefined : membership.status}
                      onLike={playlistId ? undefined : membership.toggle}
                    />
                  </div>
                ) : trackItems.length ? (
                  <p className="pp-state">Ничего не найдено среди загруженных треков.</p>
                ) : (
                  !listError && <p className="pp-state">В этом разделе пока нет треков.</p>
                )
              ) : items.length ? (
                <ul className="pp-playlists">
                  {items.map((p) => (
                    <li key={p.id}>
                      <a href={appUrl(`users/${account}/playlists/${p.id}`)} onClick={(e) => navigate(e, p.id)}>
                        <ProfileImage url={p.artworkUrl} label="Обложка плейлиста" />
                        <strong>{p.name}</strong>
                        <span>{`${p.trackCount ?? 0} треков`}</span>
                      </a>
                    </li>
                  ))}
                </ul>
              ) : (
                !listError && <p className="pp-state">Плейлистов пока нет.</p>
              )}
              {cursor && (
                <button type="button" className="pp-button pp-more" disabled={moreLoading} onClick={loadMore}>
                  {moreLoading ? 'Загрузка…' : 'Показать ещё'}
                </button>
              )}
            </>
          )
        )}
      </section>
      {previewOpen && (
        <div className="pp-preview-note" role="alertdialog" aria-label="Предпросмотр">
          <p>{PREVIEW_NOTICE}</p>
          <button type="button" className="pp-button" onClick={() => setPreviewOpen(false)}>
            Закрыть
          </button>
        </div>
      )}
    </div>
  );
}
