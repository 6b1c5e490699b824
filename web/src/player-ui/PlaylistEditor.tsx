import { useRef, useState } from 'react';
import { ImagePlus, Loader2, Trash2 } from 'lucide-react';
import * as api from '../api/endpoints';
import type { Playlist } from '../api/types';
import { errorText, FormBox } from '../frame';
import { reloadLibrary } from '../session';
import { showNotice } from '../store';
import { Cover, ModalDialog } from '../tracks';
import { imageProblem, splitDataUrl } from './images';

export const NAME_REQUIRED = 'Введите название';
export const READ_FAILED = 'Не удалось прочитать файл';
export const SAVED_OFFLINE = 'Плейлист сохранён. Библиотека обновится при восстановлении соединения.';

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error(READ_FAILED)));
    reader.onerror = () => reject(new Error(READ_FAILED));
    reader.readAsDataURL(file);
  });
}

interface PickedPhoto {
  preview: string;
  mimeType: string;
  dataBase64: string;
  /** The address the service answered, kept so a repeated submit uploads nothing. */
  uploaded?: string;
}

export interface PlaylistEditorProps {
  playlist?: Playlist | null;
  onClose: () => void;
  onSaved?: (id: string) => void;
}

export function PlaylistEditor({ playlist, onClose, onSaved }: PlaylistEditorProps) {
  const [name, setName] = useState(playlist?.name ?? '');
  const [description, setDescription] = useState(playlist?.description ?? '');
  const [picked, setPicked] = useState<PickedPhoto | null>(null);
  const [removed, setRemoved] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const fileInput = useRef<HTMLInputElement>(null);

  const currentUrl = picked ? picked.preview : removed ? null : (playlist?.artworkUrl ?? null);
  const hasPhoto = !!currentUrl;

  const pick = async (file: File | undefined) => {
    if (!file) return;
    const problem = imageProblem(file);
    if (problem) {
      setError(problem);
      return;
    }
    try {
      const preview = await readAsDataUrl(file);
      const parts = splitDataUrl(preview);
      if (!parts) throw new Error(READ_FAILED);
      setPicked({ preview, mimeType: file.type, dataBase64: parts.dataBase64 });
      setRemoved(false);
      setError(null);
    } catch (e) {
      setError(errorText(e, READ_FAILED));
    }
  };

  const submit = async () => {
    if (running.current) return;
    const trimmed = name.trim();
    if (!trimmed) {
      setError(NAME_REQUIRED);
      return;
    }
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      let artworkUrl: string | null = removed ? null : (playlist?.artworkUrl ?? null);
      if (picked) {
        if (!picked.uploaded) {
          picked.uploaded = await api.uploadImage({
            mimeType: picked.mimeType,
            dataBase64: picked.dataBase64,
            scope: 'playlist',
          });
        }
        artworkUrl = picked.uploaded;
      }
      const text = description.trim();
      const saved = playlist
        ? await api.updatePlaylist(playlist.id, { name: trimmed, description: text, artworkUrl })
        : await api.createPlaylist({ name: trimmed, description: text, artworkUrl: artworkUrl ?? undefined });
      const id = saved?.id ?? playlist?.id ?? '';
      try {
        await reloadLibrary();
      } catch {
        showNotice(SAVED_OFFLINE);
      }
      running.current = false;
      setBusy(false);
      onSaved?.(id);
      onClose();
    } catch (e) {
      running.current = false;
      setBusy(false);
      setError(errorText(e));
    }
  };

  return (
    <ModalDialog title={playlist ? 'Редактировать плейлист' : 'Новый плейлист'} onClose={onClose} busy={busy}>
      <FormBox
        className="dialog-form playlist-editor"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <div className="photo-row">
          <Cover item={{ artworkUrl: currentUrl }} size={96} className="editor-cover" />
          <div className="photo-actions">
            <input
              ref={fileInput}
              type="file"
              accept="image/png,image/jpeg,image/webp"
              hidden
              aria-label="Файл фото"
              onChange={(e) => {
                const file = e.target.files?.[0];
                e.target.value = '';
                void pick(file);
              }}
            />
            <button
              type="button"
              className="secondary-button"
              disabled={busy}
              onClick={() => fileInput.current?.click()}
            >
              <ImagePlus size={15} aria-hidden="true" />
              {hasPhoto ? 'Заменить фото' : 'Загрузить фото'}
            </button>
            <p className="hint">PNG, JPEG или WebP · до 10 МБ</p>
            {hasPhoto && (
              <button
                type="button"
                className="text-button danger"
                disabled={busy}
                onClick={() => {
                  setPicked(null);
                  setRemoved(true);
                }}
              >
                <Trash2 size={13} aria-hidden="true" />
                Удалить фото
              </button>
            )}
          </div>
        </div>
        <label className="field">
          <span>Название</span>
          <input
            required
            data-autofocus
            maxLength={100}
            placeholder="Название плейлиста"
            value={name}
            disabled={busy}
            onChange={(e) => setName(e.target.value)}
          />
        </label>
        <label className="field">
          <span>Описание</span>
          <textarea
            rows={3}
            maxLength={1000}
            placeholder="Необязательно"
            value={description}
            disabled={busy}
            onChange={(e) => setDescription(e.target.value)}
          />
        </label>
        {error && (
          <p className="form-error" role="alert">
            {error}
          </p>
        )}
        <button type="submit" className="primary-button" disabled={busy}>
          {busy && <Loader2 size={15} className="spin" aria-hidden="true" />}
          {playlist ? 'Сохранить изменения' : 'Создать плейлист'}
        </button>
      </FormBox>
    </ModalDialog>
  );
}
