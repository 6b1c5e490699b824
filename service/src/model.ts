// Shared state of a running service and the JSON forms of its records.
import crypto from "node:crypto";
import { catalog } from "./catalog";
import type { FixtureCollection, FixtureTrack, Provider } from "./fixtureTypes";
import type { Paths } from "./config";
import type { DB } from "./db";
import { Fault, notFound } from "./http";
import { mediaPath } from "./media";

export interface MailItem {
  to: string;
  kind: string;
  code: string;
  sentAt: string;
}

export interface RequestLogItem {
  seq: number;
  at: string;
  method: string;
  path: string;
  query: string;
  authorization: string | null;
  range: string | null;
  origin: string | null;
  status?: number;
}

export interface Release {
  version: string;
  notes: string;
  pubDate: string;
  file: string;
  name: string;
  signature: string;
  // The package's size as the manifest names it; null: not named.
  size: number | null;
  // Test mode: offered to every running version, as a server that answers
  // whatever it holds; the manifest followed by this many spaces; the package
  // sent `bytes` at a time every `everyMs`.
  everyVersion: boolean;
  padding: number;
  trickle: { bytes: number; everyMs: number } | null;
}

export interface Service {
  db: DB;
  paths: Paths;
  origin: string;
  testMode: boolean;
  demo: { login: string; password: string };
  linkSecret: Buffer;
  mail: MailItem[];
  faults: Fault[];
  requests: RequestLogItem[];
  release: Release | null;
  linkTtlSeconds: number;
  mailLog: (item: MailItem) => void;
}

export const nowIso = () => new Date().toISOString();
export const uuid = () => crypto.randomUUID();
export const sha256 = (s: string) => crypto.createHash("sha256").update(s).digest("hex");

export const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

export function fixtureOf(db: DB, id: string): FixtureTrack | null {
  if (!UUID_RE.test(id)) return null;
  return catalog().byUuid.get(id.toLowerCase()) || null;
}

// Long lists look up one row per track; preparing the statement each time cost more than the lookup.
const trackRowStatements = new WeakMap<DB, ReturnType<DB["prepare"]>>();

export function trackRow(db: DB, id: string) {
  let stmt = trackRowStatements.get(db);
  if (!stmt) trackRowStatements.set(db, (stmt = db.prepare("SELECT * FROM tracks WHERE id = ?")));
  return stmt.get(id) as
    { id: string; fixture_key: string; created_at: string; updated_at: string; last_used_at: string | null } | undefined;
}

export function requireTrack(db: DB, id: string, message = "Track was not found"): FixtureTrack {
  const t = fixtureOf(db, id);
  if (!t || !trackRow(db, t.uuid)) throw notFound(message);
  return t;
}

export function artworkPath(artKey: string): string {
  return `/media/art/${artKey}.jpg`;
}

export function artworkUrl(svc: Service, artKey: string): string {
  return svc.origin + artworkPath(artKey);
}

export function storeUrl(svc: Service, v: string | null): string | null {
  return v && v.startsWith(svc.origin + "/") ? v.slice(svc.origin.length) : v;
}

// Addresses of our own files are stored origin-relative, so a new port keeps them valid.
export function absUrl(svc: Service, v: string | null): string | null {
  return v && v.startsWith("/") ? svc.origin + v : v;
}

// A signed, expiring address of a file below /media (playback sessions hand these out).
export function signedMediaUrl(svc: Service, rel: string): { url: string; expiresAt: string } {
  const exp = Math.floor(Date.now() / 1000) + svc.linkTtlSeconds;
  const sig = crypto.createHmac("sha256", svc.linkSecret).update(`${rel}:${exp}`).digest("hex").slice(0, 32);
  return { url: `${svc.origin}/media/${rel}?exp=${exp}&sig=${sig}`, expiresAt: new Date(exp * 1000).toISOString() };
}

export function checkSignedMedia(svc: Service, rel: string, exp: string, sig: string): boolean {
  const want = crypto.createHmac("sha256", svc.linkSecret).update(`${rel}:${exp}`).digest("hex").slice(0, 32);
  const a = Buffer.from(want);
  const b = Buffer.from(sig);
  return a.length === b.length && crypto.timingSafeEqual(a, b) && Number(exp) * 1000 > Date.now();
}

export function streamUrlOf(svc: Service, t: FixtureTrack): string {
  const m = mediaPath(t);
  if (t.form === "cenc") return `${svc.origin}/api/protected/${t.uuid}/stream.mp4`;
  // Two SoundCloud tracks use the service's own stream links (one legacy, one HLS).
  if (t.provider === "soundcloud" && t.key === "so-02") return `${svc.origin}/tracks/${t.uuid}/stream`;
  if (t.provider === "soundcloud" && m.hls && t.key === "so-05") return `${svc.origin}/tracks/${t.uuid}/stream.m3u8`;
  return `${svc.origin}/media/${m.rel}`;
}

export function trackJson(svc: Service, t: FixtureTrack, overrides: { artist?: string | null; title?: string | null } = {}) {
  const row = trackRow(svc.db, t.uuid);
  const artist = overrides.artist || t.artist;
  const title = overrides.title || t.title;
  const out: Record<string, unknown> = {
    id: t.uuid,
    sourceTrackId: t.sourceTrackId,
    sourceProvider: t.provider,
    artist,
    title,
    normalizedQuery: `${artist} - ${title}`,
    soundcloudUrl: t.soundcloudUrl,
    streamUrl: streamUrlOf(svc, t),
    artworkUrl: artworkUrl(svc, t.artKey),
    durationMs: t.durationMs,
    createdAt: row?.created_at || nowIso(),
    updatedAt: row?.updated_at || nowIso(),
    lastUsedAt: row?.last_used_at ?? null,
  };
  if (t.provider === "spotify") out.playbackMode = "widevine";
  if (t.provider !== "soundcloud") out.backendTrackId = t.uuid;
  return out;
}

export function touchTrack(svc: Service, id: string) {
  svc.db.prepare("UPDATE tracks SET last_used_at = ? WHERE id = ?").run(nowIso(), id);
}

export interface UserRow {
  id: string;
  email: string;
  username: string | null;
  display_name: string;
  account_number: string;
  password_hash: string;
  avatar_url: string | null;
  banner_url: string | null;
  banner_x: number;
  banner_y: number;
  totp_secret: string | null;
  two_factor_enabled: number;
  preferred_lyrics_provider: string;
  library_public: number;
  playlists_public: number;
  created_at: string;
}

export function userJson(svc: Service, u: UserRow) {
  return {
    id: u.id,
    email: u.email,
    username: u.username,
    displayName: u.display_name,
    accountNumber: u.account_number,
    avatarUrl: absUrl(svc, u.avatar_url),
    bannerUrl: absUrl(svc, u.banner_url),
    bannerPositionX: u.banner_x,
    bannerPositionY: u.banner_y,
    twoFactorEnabled: !!u.two_factor_enabled,
    preferredLyricsProvider: u.preferred_lyrics_provider,
    profileCompleted: !!(u.display_name.trim() && u.username),
    createdAt: u.created_at,
  };
}

// Catalog search and collection records.
export function collectionItem(svc: Service, c: FixtureCollection) {
  return {
    id: c.id,
    type: c.kind === "album" ? "albums" : "playlists",
    sourceProvider: c.provider,
    title: c.title,
    subtitle: c.author,
    artworkUrl: artworkUrl(svc, c.artKey),
    trackCount: c.trackKeys.length,
    url: c.url,
  };
}

export function artistItem(svc: Service, provider: Provider, key: string) {
  const a = catalog().artists.find((x) => x.key === key && x.provider === provider)!;
  const count = catalog().tracks.filter((t) => t.artistKey === key && !t.key.includes("-m")).length;
  return {
    id: a.id,
    type: "artists",
    sourceProvider: provider,
    title: a.name,
    subtitle: provider === "yandex" ? "Исполнитель" : "Artist",
    artworkUrl: artworkUrl(svc, a.artKey),
    trackCount: count,
    url: a.slug ? `https://soundcloud.com/${a.slug}` : "",
  };
}

// A provider's track as catalogs list it: the provider's own id, not yet a service track.
export function trackItem(svc: Service, t: FixtureTrack) {
  const web: Record<string, string> = {
    spotify: "https://open.spotify.com/track/",
    yandex: "https://music.yandex.ru/track/",
    deezer: "https://www.deezer.com/track/",
  };
  return {
    id: t.sourceTrackId,
    type: "tracks",
    sourceProvider: t.provider,
    title: t.title,
    subtitle: t.artist,
    artworkUrl: artworkUrl(svc, t.artKey),
    durationMs: t.durationMs,
    url: t.soundcloudUrl || web[t.provider] + t.sourceTrackId,
    playbackCount: t.popularity * 1000,
    createdAt: t.releasedAt,
  };
}

export function byKey(key: string): FixtureTrack {
  const t = catalog().tracks.find((x) => x.key === key);
  if (!t) throw new Error("unknown fixture " + key);
  return t;
}
