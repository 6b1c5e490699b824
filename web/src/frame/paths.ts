export function isPublicProfilePath(path: string): boolean {
  return /^\/users(\/|$)/.test(path);
}

export function isSharePath(path: string): boolean {
  return /^\/share(\/|\.html$)/.test(path);
}
