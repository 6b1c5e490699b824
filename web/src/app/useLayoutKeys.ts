import { useEffect, useRef } from 'react';
import { basePath, navigateTo } from '../frame';
import { relativeAppPath } from '../frame/env';
import { next, previous, toggle } from '../player';
import { setAppState } from '../store';
import { closeMenus, inAppLinkPath, layoutKeyAction } from './layoutKeys';

/**
 * The layout's keys, the presses that close open menus and the guard that keeps
 * in-app links in this window. Keys act only while the layout is `active`.
 */
export function useLayoutKeys(active: boolean): void {
  const activeRef = useRef(active);
  activeRef.current = active;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!activeRef.current) return;
      const action = layoutKeyAction(event);
      if (!action) return;
      if (action === 'close-menus') {
        closeMenus();
        return;
      }
      event.preventDefault();
      if (action === 'search') {
        setAppState((s) => ({ view: 'search', searchQuery: s.searchSubmittedQuery }));
        setTimeout(() => (document.getElementById('music-search') as HTMLInputElement | null)?.focus(), 50);
      } else if (action === 'toggle') toggle();
      else if (action === 'next') next();
      else previous();
    };
    const onPointer = (event: PointerEvent) => closeMenus(document, event.target as Node | null);
    const onClick = (event: MouseEvent) => {
      const target = inAppLinkPath(event, window.location.href, !!window.desktop);
      if (target === null) return;
      event.preventDefault();
      navigateTo(
        relativeAppPath(target.split('?')[0], basePath) +
          (target.includes('?') ? target.slice(target.indexOf('?')) : ''),
      );
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('pointerdown', onPointer);
    document.addEventListener('click', onClick, true);
    document.addEventListener('auxclick', onClick, true);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('pointerdown', onPointer);
      document.removeEventListener('click', onClick, true);
      document.removeEventListener('auxclick', onClick, true);
    };
  }, []);
}
