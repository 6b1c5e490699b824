import type { ReactNode } from 'react';
import { ChevronRight, Download, House, LibraryBig, PanelLeftClose, PanelLeftOpen, Plus, Search } from 'lucide-react';
import type { User } from '../api/types';
import { newestFirst } from '../library';
import { isCollapsedNav, NAV_COLLAPSED, NAV_DEFAULT, PanelResizer } from '../player-ui';
import { appStore, setAppState, type View } from '../store';
import { Cover, runAction } from '../tracks';
import { UserAvatar } from '../settings';

export interface SidebarProps {
  user: User;
  navWidth: number;
  setNavWidth: (width: number) => void;
  shownPlaylistId: string | null;
  onCreatePlaylist: () => void;
  onOpenPlaylist: (id: string) => Promise<void>;
}

/** The navigation: the views, the user's playlists and the profile. */
export function Sidebar({
  user,
  navWidth,
  setNavWidth,
  shownPlaylistId,
  onCreatePlaylist,
  onOpenPlaylist,
}: SidebarProps) {
  const view = appStore((s) => s.view);
  const routePlaylistId = appStore((s) => s.routePlaylistId);
  const playlists = appStore((s) => s.playlists);
  const collapsed = isCollapsedNav(navWidth);
  const navItems: Array<[View, string, ReactNode]> = [
    ['home', 'Главная', <House key="i" aria-hidden="true" />],
    ['search', 'Поиск', <Search key="i" aria-hidden="true" />],
    ['library', 'Моя музыка', <LibraryBig key="i" aria-hidden="true" />],
  ];
  if (window.desktop) navItems.push(['downloads', 'Скачанное', <Download key="i" aria-hidden="true" />]);

  return (
    <nav className="sidebar" aria-label="Навигация">
      <PanelResizer side="left" value={navWidth} onChange={setNavWidth} />
      {navItems.map(([id, label, icon]) => (
        <button
          key={id}
          type="button"
          className={view === id ? 'nav-item active' : 'nav-item'}
          aria-label={label}
          aria-current={view === id ? 'page' : undefined}
          title={label}
          onClick={() =>
            setAppState((s) => (id === 'search' ? { view: id, searchQuery: s.searchSubmittedQuery } : { view: id }))
          }
        >
          {icon}
          <span className="nav-label">{label}</span>
        </button>
      ))}
      <div className="nav-section">
        <span className="nav-caption nav-label">Плейлисты</span>
        <button
          type="button"
          className="icon-button"
          aria-label={collapsed ? 'Развернуть панель' : 'Свернуть панель'}
          title={collapsed ? 'Развернуть панель' : 'Свернуть панель'}
          onClick={() => setNavWidth(collapsed ? NAV_DEFAULT : NAV_COLLAPSED)}
        >
          {collapsed ? <PanelLeftOpen size={16} aria-hidden="true" /> : <PanelLeftClose size={16} aria-hidden="true" />}
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label="Создать плейлист"
          title="Создать плейлист"
          onClick={onCreatePlaylist}
        >
          <Plus size={16} aria-hidden="true" />
        </button>
      </div>
      <div className="nav-playlists">
        {newestFirst(playlists).map((p) => (
          <button
            key={p.id}
            type="button"
            className={
              view === 'playlist' && shownPlaylistId === p.id && routePlaylistId === p.id
                ? 'nav-item nav-playlist active'
                : 'nav-item nav-playlist'
            }
            title={p.name}
            onClick={() => void runAction(() => onOpenPlaylist(p.id))}
          >
            <Cover item={p} size={28} />
            <span className="nav-label">{p.name}</span>
          </button>
        ))}
      </div>
      <button
        type="button"
        className="nav-item nav-profile"
        aria-label="Профиль"
        onClick={() => setAppState({ view: 'settings' })}
      >
        <UserAvatar user={user} className="nav-avatar" />
        <span className="nav-label" title={user.displayName || user.username || undefined}>
          {user.displayName || user.username || ''}
        </span>
        <ChevronRight size={15} aria-hidden="true" />
      </button>
    </nav>
  );
}
