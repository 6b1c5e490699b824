import { Check, Plus, RefreshCw } from 'lucide-react';
import type { CatalogItem } from '../api/types';
import { collectionKey, findLibraryCollection } from '../search-model';
import { toggleCollectionInLibrary } from '../session';
import { appStore } from '../store';
import { IconButton, runAction } from '../tracks';

export type LibraryItem = Pick<CatalogItem, 'sourceProvider' | 'type' | 'id' | 'url'> & { title?: string };

type Status = 'pending' | 'unknown' | 'in' | 'out';

export function libraryStatus(
  item: LibraryItem,
  state: {
    pendingCollections: string[];
    playlistsReady: boolean;
    playlists: Parameters<typeof findLibraryCollection>[1];
  },
): Status {
  if (state.pendingCollections.includes(collectionKey(item))) return 'pending';
  const match = findLibraryCollection(item, state.playlists);
  if (!state.playlistsReady && !match) return 'unknown';
  return match ? 'in' : 'out';
}

/** Whether a catalog album or playlist is in the library, and the switch that changes it. */
export function LibraryStatusButton({ item, compact = false }: { item: LibraryItem; compact?: boolean }) {
  const status = appStore((s) => libraryStatus(item, s));
  const title = item.title ?? '';
  const look = {
    pending: { label: 'Обновление библиотеки', text: 'Обновление…', Icon: RefreshCw },
    unknown: { label: 'Проверить статус в библиотеке', text: 'Проверить статус', Icon: RefreshCw },
    in: { label: `Удалить ${title} из библиотеки`, text: 'В библиотеке', Icon: Check },
    out: { label: `Добавить ${title} в библиотеку`, text: 'В библиотеку', Icon: Plus },
  }[status];
  const { Icon } = look;
  const icon = (
    <Icon size={compact ? 15 : 16} className={status === 'pending' ? 'spin' : undefined} aria-hidden="true" />
  );
  const onClick = () => void runAction(() => toggleCollectionInLibrary(item));
  const disabled = status === 'pending';
  if (compact) {
    return (
      <IconButton label={look.label} active={status === 'in'} disabled={disabled} onClick={onClick}>
        {icon}
      </IconButton>
    );
  }
  const classes = ['secondary-button', 'library-status'];
  if (status === 'in') classes.push('active');
  return (
    <button
      type="button"
      className={classes.join(' ')}
      aria-label={look.label}
      title={look.label}
      disabled={disabled}
      onClick={onClick}
    >
      {icon} {look.text}
    </button>
  );
}
