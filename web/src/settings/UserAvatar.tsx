import { useState } from 'react';
import { UserRound } from 'lucide-react';
import type { User } from '../api/types';
import { safeImageUrl } from '../public-profile/images';

function initial(user: User): string {
  const name = (user.displayName || user.username || '?').trim() || '?';
  return Array.from(name)[0].toUpperCase();
}

/** The avatar image until it fails to load, else the name's first letter. */
export function UserAvatar({
  user,
  large = false,
  className: extra,
}: {
  user: User | null;
  large?: boolean;
  className?: string;
}) {
  const [failed, setFailed] = useState<string | null>(null);
  const className = [large ? 'user-avatar large' : 'user-avatar', extra].filter(Boolean).join(' ');
  if (!user)
    return (
      <span className={className}>
        <UserRound size={large ? 40 : 16} aria-hidden="true" />
      </span>
    );
  const url = safeImageUrl(user.avatarUrl);
  if (url && failed !== url) return <img className={className} src={url} alt="Аватар" onError={() => setFailed(url)} />;
  return <span className={className}>{initial(user)}</span>;
}
