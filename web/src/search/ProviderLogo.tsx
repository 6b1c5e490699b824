// The providers' marks, drawn here as one filled path each. They stand beside the
// provider's name, so they are hidden from assistive technology.
import type { CSSProperties } from 'react';

interface Mark {
  viewBox: string;
  color: string;
  path: string;
  transform?: string;
}

const MARKS: Record<string, Mark> = {
  yandex: {
    viewBox: '0 0 22 22',
    color: '#FFCC00',
    // A disc with a play wedge cut out.
    path: 'M11 0a11 11 0 1 1 0 22a11 11 0 1 1 0-22zM8.5 6v10l8-5z',
  },
  soundcloud: {
    viewBox: '0 0 291.319 291.319',
    color: '#FF7700',
    // Rising bars before a cloud.
    path:
      'M10 178h14v54H10zM36 160h14v72H36zM62 142h14v90H62zM88 124h14v108H88zM114 110h14v122h-14z' +
      'M140 232V104c14-10 32-16 50-16 44 0 80 30 86 72 4-1 8-2 12-2 2 0 3 0 3 1v72z',
  },
  spotify: {
    viewBox: '0 0 168 168',
    color: '#1ED760',
    // A disc with three bars of falling width cut out.
    path:
      'M84 0a84 84 0 1 1 0 168A84 84 0 1 1 84 0z' +
      'M40 56h88a9 9 0 0 1 0 18H40a9 9 0 0 1 0-18z' +
      'M48 82h72a8 8 0 0 1 0 16H48a8 8 0 0 1 0-16z' +
      'M56 106h56a7 7 0 0 1 0 14H56a7 7 0 0 1 0-14z',
  },
  deezer: {
    viewBox: '0 0 1200 1192',
    color: '#A855F7',
    transform: 'translate(0,1192) scale(0.1,-0.1)',
    // Five level bars, drawn upwards from the base line.
    path: 'M0 0h2000v2600H0zM2500 0h2000v5200H2500zM5000 0h2000v11920H5000zM7500 0h2000v7800H7500zM10000 0h2000v4000H10000z',
  },
};

export function ProviderLogo({
  provider,
  size = 24,
  style,
}: {
  provider: string;
  size?: number;
  style?: CSSProperties;
}) {
  const mark = MARKS[provider];
  if (!mark) return null;
  return (
    <svg
      className="provider-logo"
      width={size}
      height={size}
      viewBox={mark.viewBox}
      aria-hidden="true"
      data-provider={provider}
      style={style}
    >
      <path d={mark.path} fill={mark.color} fillRule="evenodd" transform={mark.transform} />
    </svg>
  );
}
