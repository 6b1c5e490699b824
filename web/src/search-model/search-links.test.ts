import { describe, expect, it } from 'vitest';
import { parseCollectionLink } from './links';

const SPOTIFY_ID = '4aawyAB9vmqN3uQ7FjRGTy';

describe('parseCollectionLink', () => {
  it.each([
    [
      'https://music.yandex.ru/album/123456',
      { provider: 'yandex', type: 'album', id: '123456', url: 'https://music.yandex.ru/album/123456' },
    ],
    [
      '  https://MUSIC.YANDEX.KZ/users/dj.name_1-x/playlists/1003?utm=1#top ',
      {
        provider: 'yandex',
        type: 'playlist',
        id: 'dj.name_1-x:1003',
        url: 'https://music.yandex.ru/users/dj.name_1-x/playlists/1003',
      },
    ],
    [
      'https://www.deezer.com/fr/album/302127',
      { provider: 'deezer', type: 'album', id: '302127', url: 'https://www.deezer.com/album/302127' },
    ],
    [
      'https://deezer.com/playlist/908622995',
      { provider: 'deezer', type: 'playlist', id: '908622995', url: 'https://www.deezer.com/playlist/908622995' },
    ],
    [
      `https://open.spotify.com/intl-pt-BR/playlist/${SPOTIFY_ID}?si=abc`,
      { provider: 'spotify', type: 'playlist', id: SPOTIFY_ID, url: `https://open.spotify.com/playlist/${SPOTIFY_ID}` },
    ],
    [
      `https://open.spotify.com/album/${SPOTIFY_ID}/`,
      { provider: 'spotify', type: 'album', id: SPOTIFY_ID, url: `https://open.spotify.com/album/${SPOTIFY_ID}` },
    ],
    [
      'https://m.soundcloud.com/night-ferry/sets/night-drives',
      { provider: 'soundcloud', type: 'playlist', url: 'https://soundcloud.com/night-ferry/sets/night-drives' },
    ],
    [
      'https://www.soundcloud.com/a.b~c/sets/x%20y_z',
      { provider: 'soundcloud', type: 'playlist', url: 'https://soundcloud.com/a.b~c/sets/x%20y_z' },
    ],
  ])('accepts %s', (text, link) => {
    expect(parseCollectionLink(text)).toEqual(link);
  });

  it.each([
    ['', 'empty'],
    ['http://music.yandex.ru/album/1', 'not https'],
    ['music.yandex.ru/album/1', 'no scheme'],
    ['https://music.yandex.ru/album/1 https://music.yandex.ru/album/2', 'two addresses'],
    ['https://music.yandex.ua/album/1', 'another country domain'],
    ['https://yandex.ru/album/1', 'not the music host'],
    ['https://music.yandex.ru:8443/album/1', 'a port'],
    ['https://user@open.spotify.com/album/' + SPOTIFY_ID, 'credentials'],
    ['https://music.yandex.ru/album/123456789012345678901', '21 digits'],
    ['https://music.yandex.ru/album/12a', 'not digits'],
    ['https://music.yandex.ru/playlist/12', 'a bare playlist'],
    ['https://music.yandex.ru/users/a b/playlists/1', 'a blank'],
    ['https://music.yandex.ru/users/a!b/playlists/1', 'a bad user name'],
    ['https://www.deezer.com/fra/album/1', 'a three-letter language'],
    ['https://www.deezer.com/en/track/1', 'a track'],
    ['https://www.deezer.com/en/album/1/extra', 'an extra part'],
    ['https://open.spotify.com/album/' + SPOTIFY_ID.slice(1), 'a 21-character id'],
    ['https://open.spotify.com/artist/' + SPOTIFY_ID, 'an artist'],
    ['https://open.spotify.com/intl_de/album/' + SPOTIFY_ID, 'a bad region part'],
    ['https://soundcloud.com/night-ferry/last-boat', 'a single SoundCloud track'],
    ['https://soundcloud.com/night-ferry/sets', 'a set without a name'],
    ['https://soundcloud.com/night-ferry/likes/x', 'not a set'],
    ['https://on.soundcloud.com/night-ferry/sets/x', 'another SoundCloud host'],
    ['javascript:alert(1)//https://open.spotify.com/album/' + SPOTIFY_ID, 'another scheme'],
  ])('refuses %s (%s)', (text) => {
    expect(parseCollectionLink(text)).toBeNull();
  });
});
