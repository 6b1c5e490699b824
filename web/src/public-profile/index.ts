// The profile pieces other pages use (the settings page's privacy preview).
export { bannerFallbackUrl, bannerPercent, safeImageUrl } from './images';
export { announceMembership, useProfileMembership, type MembershipRecord } from './membership';
export { BannerImage, ProfileBanner, ProfileImage } from './ProfileImages';
export { parseProfilePath, type ProfileCounts, type ProfileFacts } from './profilePath';
export { PublicProfileView, PREVIEW_NOTICE, type PublicProfileViewProps } from './PublicProfileView';
export { publicRequest, PublicRequestError, PUBLIC_MESSAGES, type PublicRequestOptions } from './publicRequest';
