import { useMemo, useRef, useState } from 'react';
import * as api from '../api';
import type { CatalogCollection, CatalogItem, Track } from '../api/types';
import { errorText } from '../frame';
import { openCatalogCollection } from '../routing';
import {
  ARTIST_SORTS,
  collectionTracks,
  filterTracks,
  incompleteHint,
  RELEASES_FOLDED,
  type ArtistSort,
} from '../search-model';
import { appStore, showNotice } from '../store';
import { CollapsibleText, Cover, InlineSearchField, ListenButtons, TrackTable } from '../tracks';
import { LibraryStatusButton } from './LibraryStatusButton';
import { ProviderLogo } from './ProviderLogo';

export interface CatalogCollectionViewProps {
  collection: unknown;
  onAdd: (track: Track) => void;
}

function Releases({ albums }: { albums: CatalogItem[] }) {
  const [all, setAll] = useState(false);
  const shown = all ? albums : albums.slice(0, RELEASES_FOLDED);
  return (
    <section className="catalog-releases" aria-label="Релизы">
      <h2>Релизы</h2>
      <div className="catalog-release-grid">
        {shown.map((album) => (
          <button
            key={`${album.sourceProvider}:${album.id}`}
            type="button"
            className="catalog-release"
            onClick={() => openCatalogCollection(album)}
          >
            <Cover item={album} className="catalog-release-cover" />
            <span className="catalog-release-title" title={album.title}>
              {album.title}
            </span>
            <small>{album.subtitle}</small>
          </button>
        ))}
      </div>
      {albums.length > RELEASES_FOLDED && (
        <button type="button" className="text-button" onClick={() => setAll((v) => !v)}>
          {all ? 'Свернуть' : `Показать все (${albums.length})`}
        </button>
      )}
    </section>
  );
}

/** One provider album, playlist or artist page with its tracks. */
export function CatalogCollectionView({ collection: loaded, onAdd }: CatalogCollectionViewProps) {
  const collection = loaded as CatalogCollection;
  const route = appStore((s) => s.routeCollection);
  const provider = String(collection.sourceProvider ?? route?.provider ?? 'soundcloud');
  const isArtist = route?.type === 'artist';
  const [sort, setSort] = useState<ArtistSort>('popular');
  // Answers of the artist loaded again per sort; only the newest choice may show its answer.
  const [sorted, setSorted] = useState<Partial<Record<ArtistSort, CatalogCollection>>>({});
  const sortRequest = useRef(0);
  const [filter, setFilter] = useState('');

  const shown = (provider === 'spotify' && isArtist && sort !== 'popular' && sorted[sort]) || collection;
  const tracks = useMemo(() => collectionTracks(shown, provider, isArtist, sort), [shown, provider, isArtist, sort]);
  const filtered = useMemo(() => filterTracks(tracks, filter), [tracks, filter]);
  const hint = incompleteHint(collection, provider, isArtist);
  const albums = isArtist ? (collection.albums ?? []) : [];

  const chooseSort = (next: ArtistSort) => {
    const mine = ++sortRequest.current;
    setSort(next);
    if (provider !== 'spotify' || next === 'popular' || sorted[next] || !route) return;
    api.getSpotifyCollection('artist', route.id, next).then(
      (answer) => setSorted((before) => ({ ...before, [next]: answer })),
      (failure: unknown) => {
        if (mine === sortRequest.current) showNotice(errorText(failure, 'Не удалось отсортировать треки'));
      },
    );
  };

  const libraryItem = {
    ...collection,
    id: String(collection.id ?? route?.id ?? ''),
    type: route?.type === 'album' ? 'albums' : 'playlists',
    sourceProvider: provider,
    url: (collection.url as string | null | undefined) ?? null,
    title: collection.title,
  };

  return (
    <section className="catalog-view playlist-view">
      <header className="playlist-hero">
        <Cover
          item={collection}
          size={160}
          className={isArtist ? 'playlist-hero-cover round' : 'playlist-hero-cover'}
        />
        <div className="playlist-hero-text">
          <p className="eyebrow catalog-eyebrow">
            <ProviderLogo provider={provider} size={18} />
            {provider === 'yandex' ? 'Яндекс Музыка' : provider.toUpperCase()}
          </p>
          <h1>{collection.title}</h1>
          <CollapsibleText text={collection.subtitle} />
          <p className="playlist-hero-meta">{tracks.length} треков</p>
        </div>
      </header>
      <div className="list-toolbar">
        <ListenButtons tracks={filtered} />
        {isArtist ? (
          <select
            aria-label="Сортировка треков исполнителя"
            value={sort}
            onChange={(event) => chooseSort(event.target.value as ArtistSort)}
          >
            {ARTIST_SORTS.map(([word, label]) => (
              <option key={word} value={word}>
                {label}
              </option>
            ))}
          </select>
        ) : (
          <LibraryStatusButton item={libraryItem} />
        )}
        <InlineSearchField label="Поиск по трекам" value={filter} onChange={setFilter} />
      </div>
      {hint && (
        <p className="catalog-hint" role="status">
          {hint}
        </p>
      )}
      {albums.length > 0 && <Releases albums={albums} />}
      <TrackTable
        tracks={filtered}
        playbackTracks={tracks}
        onAdd={onAdd}
        toggleActive
        emptyText={tracks.length > 0 ? 'Ничего не найдено' : 'Здесь пока нет треков'}
      />
    </section>
  );
}
