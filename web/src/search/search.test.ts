import { describe, expect, it } from 'vitest';
import type { CatalogCollection, Playlist } from '../api/types';
import { parseCollectionLink } from '../search-model';
import { existingPlaylist } from './ImportByLinkDialog';
import { libraryStatus } from './LibraryStatusButton';

const playlist = (fields: Partial<Playlist>): Playlist => ({ id: 'p', name: 'P', sourceProvider: 'manual', ...fields });

describe('the library playlist an import link already made', () => {
  const spotifyAlbum = parseCollectionLink('https://open.spotify.com/album/4aawyAB9vmqN3uQ7FjRGTy')!;
  const soundCloudSet = parseCollectionLink('https://soundcloud.com/a/sets/b')!;
  const collection = (id: string) => ({ id, tracks: [] }) as CatalogCollection;

  it.each([
    [
      'same provider, id and type',
      spotifyAlbum,
      { sourceProvider: 'spotify', sourceCollectionId: 'X', sourceCollectionType: 'album' },
      true,
    ],
    ['no type stored', spotifyAlbum, { sourceProvider: 'spotify', sourceCollectionId: 'X' }, true],
    [
      'another type',
      spotifyAlbum,
      { sourceProvider: 'spotify', sourceCollectionId: 'X', sourceCollectionType: 'playlist' },
      false,
    ],
    [
      'another provider',
      spotifyAlbum,
      { sourceProvider: 'deezer', sourceCollectionId: 'X', sourceCollectionType: 'album' },
      false,
    ],
    ['another id', spotifyAlbum, { sourceProvider: 'spotify', sourceCollectionId: 'Y' }, false],
    [
      'a SoundCloud set, whatever type was stored',
      soundCloudSet,
      { sourceProvider: 'soundcloud', sourceCollectionId: 'X', sourceCollectionType: 'album' },
      true,
    ],
  ] as const)('%s', (_, link, fields, found) => {
    const mine = playlist({ id: 'mine', ...fields });
    expect(existingPlaylist({ link, collection: collection('X') }, [playlist({}), mine])).toBe(found ? mine : null);
  });

  it('is nothing without a preview', () => {
    expect(existingPlaylist(null, [playlist({})])).toBeNull();
  });
});

describe('library status of a catalog collection', () => {
  const item = { sourceProvider: 'deezer', type: 'albums', id: '42', url: null };
  const imported = playlist({
    id: 'd',
    sourceProvider: 'deezer',
    sourceCollectionId: '42',
    sourceCollectionType: 'album',
  });
  it.each([
    [
      'pending wins',
      { pendingCollections: ['deezer:albums:42'], playlistsReady: true, playlists: [imported] },
      'pending',
    ],
    ['unknown before the library is read', { pendingCollections: [], playlistsReady: false, playlists: [] }, 'unknown'],
    ['a match counts even before', { pendingCollections: [], playlistsReady: false, playlists: [imported] }, 'in'],
    ['not in the library', { pendingCollections: [], playlistsReady: true, playlists: [playlist({})] }, 'out'],
  ] as const)('%s', (_, state, status) => {
    expect(
      libraryStatus(item, {
        ...state,
        pendingCollections: [...state.pendingCollections],
        playlists: [...state.playlists],
      }),
    ).toBe(status);
  });
});
