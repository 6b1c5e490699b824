import { Minus, Square, X } from 'lucide-react';
import { appUrl } from './env';

export interface TitleBarProps {
  floating?: boolean;
  controlsOnly?: boolean;
}

export function TitleBar({ floating = false, controlsOnly = false }: TitleBarProps) {
  const desktop = window.desktop;
  let className = 'titlebar';
  if (floating) className += ' titlebar-floating';
  if (controlsOnly) className += ' titlebar-controls-only';
  const run = (action: string) => {
    desktop?.window(action).catch(() => undefined);
  };
  return (
    <div className={className}>
      {controlsOnly ? (
        <span />
      ) : (
        <div className="window-brand">
          <img src={appUrl('icon.png')} alt="" />
          ZVK
        </div>
      )}
      {desktop && (
        <div className="window-controls">
          <button type="button" aria-label="Свернуть окно" onClick={() => run('minimize')}>
            <Minus size={15} />
          </button>
          <button type="button" aria-label="Развернуть окно" onClick={() => run('maximize')}>
            <Square size={12} />
          </button>
          <button type="button" className="window-close" aria-label="Закрыть окно" onClick={() => run('close')}>
            <X size={17} />
          </button>
        </div>
      )}
    </div>
  );
}
