import { useSyncExternalStore } from 'react';
import { profileTrackVersion, subscribeProfileTracks } from '../api';

/** Re-renders the caller whenever a public-profile track is resolved. */
export function useProfileTrackVersion(): number {
  return useSyncExternalStore(subscribeProfileTracks, profileTrackVersion);
}
