import { useRef, useState } from 'react';
import { Loader2 } from 'lucide-react';
import * as api from '../api';
import type { CatalogCollection, Playlist } from '../api/types';
import { errorText, FormBox } from '../frame';
import { parseCollectionLink, PROVIDER_ORDER, providerName, type CollectionLink } from '../search-model';
import { reloadLibrary } from '../session';
import { appStore, setAppState, showNotice } from '../store';
import { Cover, ModalDialog } from '../tracks';
import { ProviderLogo } from './ProviderLogo';

export const BAD_LINK_TEXT =
  'Укажите публичную ссылку на альбом или плейлист Spotify, Deezer, Яндекс Музыки либо плейлист SoundCloud.';

interface Preview {
  link: CollectionLink;
  collection: CatalogCollection;
}

function loadPreview(link: CollectionLink): Promise<CatalogCollection> {
  if (link.provider === 'soundcloud') return api.getSoundCloudPlaylist('collection', link.url);
  if (link.provider === 'spotify') return api.getSpotifyCollection(link.type, link.id!);
  if (link.provider === 'yandex') return api.getYandexCollection(link.type, link.id!);
  return api.getDeezerCollection(link.type, link.id!);
}

function importPreview({ link, collection }: Preview): Promise<Playlist> {
  const item = { type: link.type, id: link.id! };
  if (link.provider === 'soundcloud') {
    return api.importSoundCloudCollection({ type: 'playlist', id: String(collection.id ?? ''), url: link.url });
  }
  if (link.provider === 'spotify') return api.importSpotifyCollection(item);
  if (link.provider === 'yandex') return api.importYandexCollection(item);
  return api.importDeezerCollection(item);
}

/** The library playlist already made from this collection, if any. */
export function existingPlaylist(preview: Preview | null, playlists: Playlist[]): Playlist | null {
  if (!preview) return null;
  const { link, collection } = preview;
  const id = String(collection.id ?? '');
  return (
    playlists.find(
      (p) =>
        p.sourceProvider === link.provider &&
        String(p.sourceCollectionId ?? '') === id &&
        (link.provider === 'soundcloud' || !p.sourceCollectionType || p.sourceCollectionType === link.type),
    ) ?? null
  );
}

/** Adds a public provider album or playlist to the library from a pasted link. */
export function ImportByLinkDialog({
  onClose,
  onImported,
}: {
  onClose: () => void;
  onImported: (playlistId: string) => void;
}) {
  const playlists = appStore((s) => s.playlists);
  const [text, setText] = useState('');
  const [preview, setPreview] = useState<Preview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  // One operation at a time; typing makes the running one stale.
  const operation = useRef(0);
  const running = useRef(false);
  const existing = existingPlaylist(preview, playlists);

  const begin = () => {
    if (running.current) return null;
    running.current = true;
    setWorking(true);
    setError(null);
    const mine = ++operation.current;
    return () => mine === operation.current;
  };
  const end = () => {
    running.current = false;
    setWorking(false);
  };

  const showPreview = async () => {
    const link = parseCollectionLink(text);
    if (!link) {
      setError(BAD_LINK_TEXT);
      return;
    }
    const current = begin();
    if (!current) return;
    try {
      const collection = await loadPreview(link);
      if (current()) setPreview({ link, collection });
    } catch (failure) {
      if (current()) setError(errorText(failure, 'Не удалось открыть коллекцию.'));
    } finally {
      end();
    }
  };

  const add = async () => {
    if (!preview) return;
    if (existing) {
      onImported(existing.id);
      return;
    }
    const current = begin();
    if (!current) return;
    const token = appStore.getState().session?.token;
    try {
      const created = await importPreview(preview);
      if (!current() || appStore.getState().session?.token !== token) return;
      setAppState((s) => ({ playlists: [created, ...s.playlists.filter((p) => p.id !== created.id)] }));
      onImported(created.id);
      reloadLibrary().catch(() => showNotice('Плейлист добавлен. Библиотека обновится при восстановлении соединения.'));
    } catch (failure) {
      if (current()) setError(errorText(failure, 'Не удалось добавить коллекцию.'));
    } finally {
      end();
    }
  };

  const count = preview ? (preview.collection.trackCount ?? preview.collection.tracks?.length ?? 0) : 0;
  let label = 'Предпросмотр';
  if (existing) label = 'Открыть';
  else if (preview) label = 'Добавить';

  return (
    <ModalDialog title="Добавить по ссылке" onClose={onClose} busy={working} className="import-link-dialog">
      <p>Публичные плейлисты и альбомы Spotify, Deezer и Яндекс Музыки или плейлист SoundCloud.</p>
      <div className="import-link-providers" role="group" aria-label="Поддерживаемые сервисы">
        {PROVIDER_ORDER.map((word) => (
          <span key={word} className="import-link-provider">
            <ProviderLogo provider={word} size={19} />
            {providerName(word)}
          </span>
        ))}
      </div>
      <FormBox
        onSubmit={(event) => {
          event.preventDefault();
          void (preview ? add() : showPreview());
        }}
      >
        <label className="field">
          <span>Ссылка на коллекцию</span>
          <input
            type="url"
            aria-label="Ссылка на плейлист или альбом"
            placeholder="https://..."
            autoComplete="off"
            data-autofocus
            disabled={working}
            value={text}
            onChange={(event) => {
              operation.current++;
              setText(event.target.value);
              setPreview(null);
              setError(null);
            }}
          />
        </label>
        {error && (
          <p className="form-error" role="alert">
            {error}
          </p>
        )}
        {preview && (
          <div className="import-link-preview" role="group" aria-label="Предпросмотр коллекции">
            <Cover item={preview.collection} size={64} />
            <div className="import-link-preview-text">
              <strong>{preview.collection.title}</strong>
              <span>{preview.collection.subtitle || providerName(preview.link.provider)}</span>
              <small>
                {preview.link.type === 'album' ? 'Альбом' : 'Плейлист'} · {count} треков
              </small>
            </div>
            <ProviderLogo provider={preview.link.provider} size={22} />
          </div>
        )}
        {preview && preview.collection.collectionStatus?.complete === false && (
          <p className="import-link-hint">Коллекция загружена не полностью. Попробуйте обновить предпросмотр.</p>
        )}
        {existing && <p className="import-link-hint">Эта коллекция уже добавлена в вашу библиотеку.</p>}
        <div className="dialog-actions">
          <button type="button" className="secondary-button" disabled={working} onClick={onClose}>
            Отмена
          </button>
          <button type="submit" className="primary-button" disabled={working || text.trim() === ''}>
            {working ? (
              <>
                <Loader2 size={15} className="spin" aria-hidden="true" /> Загрузка…
              </>
            ) : (
              label
            )}
          </button>
        </div>
      </FormBox>
    </ModalDialog>
  );
}
