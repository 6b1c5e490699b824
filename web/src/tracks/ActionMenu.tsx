import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { MoreHorizontal, type LucideIcon } from 'lucide-react';
import { IconButton } from './controls';
import { hasLeftArea, placeMenu } from './placement';

export interface MenuItem {
  label: string;
  icon?: LucideIcon;
  onSelect: () => void;
  disabled?: boolean;
  danger?: boolean;
}

export interface ActionMenuProps {
  label: string;
  items: MenuItem[];
  /** What the menu acts on; when it changes, an open menu closes. */
  owner?: string;
  icon?: ReactNode;
  className?: string;
}

/** The areas a menu's button scrolls in; leaving them closes the menu. */
const SCROLL_AREAS = '.content, .queue-list';

export function ActionMenu({ label, items, owner, icon, className }: ActionMenuProps) {
  // Open for the owner it was opened on: a row's element is reused for another track,
  // and the menu must not stay open on that one.
  const [openedFor, setOpenedFor] = useState<string | null>(null);
  const open = openedFor === (owner ?? '');
  const setOpen = useCallback((value: boolean) => setOpenedFor(value ? (owner ?? '') : null), [owner]);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  const place = useCallback(() => {
    const b = button.current;
    const m = menu.current;
    if (!b || !m) return;
    const rect = b.getBoundingClientRect();
    setPosition(
      placeMenu(
        rect,
        { width: m.offsetWidth, height: m.offsetHeight },
        { width: window.innerWidth, height: window.innerHeight },
      ),
    );
  }, []);

  const enabledItems = () =>
    Array.from(menu.current?.querySelectorAll<HTMLButtonElement>('[role=menuitem]:not(:disabled)') ?? []);

  useLayoutEffect(() => {
    if (!open) {
      setPosition(null);
      return;
    }
    place();
    enabledItems()[0]?.focus({ preventScroll: true });
  }, [open, place]);

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent) => {
      const target = event.target as Node;
      if (menu.current?.contains(target) || button.current?.contains(target)) return;
      setOpen(false);
    };
    const onResize = () => setOpen(false);
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        setOpen(false);
        button.current?.focus();
      } else if (event.key === 'Tab') {
        setOpen(false);
      }
    };
    document.addEventListener('keydown', onKey);
    const onScroll = () => {
      const b = button.current;
      if (!b) return;
      const area = b.closest(SCROLL_AREAS);
      const rect = b.getBoundingClientRect();
      const bounds = area ? area.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
      if (hasLeftArea(rect, bounds)) setOpen(false);
      else place();
    };
    document.addEventListener('pointerdown', onPointer, true);
    window.addEventListener('resize', onResize);
    document.addEventListener('scroll', onScroll, true);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('pointerdown', onPointer, true);
      window.removeEventListener('resize', onResize);
      document.removeEventListener('scroll', onScroll, true);
    };
  }, [open, place, setOpen]);

  const onKeyDown = (event: React.KeyboardEvent) => {
    const list = enabledItems();
    const at = list.indexOf(document.activeElement as HTMLButtonElement);
    let next: HTMLButtonElement | undefined;
    if (event.key === 'ArrowDown') next = list[(at + 1) % list.length];
    else if (event.key === 'ArrowUp') next = list[(at - 1 + list.length) % list.length];
    else if (event.key === 'Home') next = list[0];
    else if (event.key === 'End') next = list[list.length - 1];
    else return;
    event.preventDefault();
    next?.focus();
  };

  return (
    <>
      <IconButton
        ref={button}
        label={label}
        aria-haspopup="menu"
        aria-expanded={open}
        className={className}
        active={open}
        onClick={() => setOpen(!open)}
      >
        {icon ?? <MoreHorizontal size={18} aria-hidden="true" />}
      </IconButton>
      {open &&
        createPortal(
          <div
            ref={menu}
            className="action-menu"
            role="menu"
            aria-label={label}
            style={position ? { left: position.left, top: position.top } : { left: 0, top: 0, opacity: 0 }}
            onKeyDown={onKeyDown}
          >
            {items.map((item) => {
              const Icon = item.icon;
              return (
                <button
                  key={item.label}
                  type="button"
                  role="menuitem"
                  className={item.danger ? 'menu-item danger' : 'menu-item'}
                  disabled={item.disabled}
                  onClick={() => {
                    setOpen(false);
                    // The item goes away with the menu: a dialog it opens gives focus back to the button.
                    button.current?.focus({ preventScroll: true });
                    item.onSelect();
                  }}
                >
                  {Icon && <Icon size={16} aria-hidden="true" />}
                  {item.label}
                </button>
              );
            })}
          </div>,
          button.current?.closest('dialog') ?? document.body,
        )}
    </>
  );
}
