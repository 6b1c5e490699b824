// Track search and resolution, provider catalogs, playback sessions and lyrics.
import path from "node:path";
import { requireUser } from "./auth";
import { catalog } from "./catalog";
import type { FixtureCollection, FixtureTrack, Provider } from "./fixtureTypes";
import { ApiError, Ctx, Router, badRequest, notFound, validation } from "./http";
import { findCollection, matchTrack } from "./library";
import { INSTRUMENTAL_TEXT, lyricsQuirk } from "./lyrics";
import { mediaPath } from "./media";
import {
  artistItem,
  artworkUrl,
  collectionItem,
  fixtureOf,
  requireTrack,
  Service,
  signedMediaUrl,
  touchTrack,
  trackItem,
  trackJson,
} from "./model";

const norm = (s: string) =>
  s
    .toLowerCase()
    .replace(/ё/g, "е")
    .replace(/[^\p{L}\p{N}]+/gu, " ")
    .trim();

function realTracks(provider?: Provider): FixtureTrack[] {
  return catalog().tracks.filter((t) => !t.key.includes("-m") && (!provider || t.provider === provider));
}

function needQuery(ctx: Ctx): string {
  const q = (ctx.query("q") || "").trim();
  if (!q) throw validation("Bad request");
  return q;
}

function limitOf(ctx: Ctx, def: number, max: number): number {
  const raw = ctx.query("limit");
  if (raw === null || raw === "") return def;
  const n = Number(raw);
  if (!Number.isInteger(n) || n < 1) throw validation("Bad request");
  return Math.min(n, max);
}

function matches(q: string, ...fields: string[]): boolean {
  const hay = norm(fields.join(" "));
  return norm(q)
    .split(" ")
    .filter(Boolean)
    .every((w) => hay.includes(w));
}

function searchTracksIn(q: string, provider: Provider): FixtureTrack[] {
  return realTracks(provider)
    .filter((t) => {
      const album = t.albumKey ? catalog().collections.find((c) => c.key === t.albumKey)?.title || "" : "";
      return matches(q, t.artist, t.title, album);
    })
    .sort((a, b) => b.popularity - a.popularity);
}

function searchCollections(q: string, provider: Provider, kind: "album" | "playlist"): FixtureCollection[] {
  return catalog().collections.filter((c) => c.provider === provider && c.kind === kind && matches(q, c.title, c.author));
}

function searchArtists(q: string, provider: Provider) {
  return catalog().artists.filter((a) => a.provider === provider && matches(q, a.name));
}

function suggestions(q: string, provider: Provider, limit: number) {
  const seen = new Set<string>();
  const out: { query: string; output: string }[] = [];
  const add = (query: string, output: string) => {
    const k = query.toLowerCase();
    if (seen.has(k) || out.length >= limit) return;
    seen.add(k);
    out.push({ query, output });
  };
  const nq = norm(q);
  for (const a of catalog().artists.filter((x) => x.provider === provider)) {
    if (norm(a.name).startsWith(nq)) add(a.name, "");
  }
  for (const t of realTracks(provider)) {
    if (norm(t.title).startsWith(nq) || norm(t.artist).startsWith(nq)) add(`${t.artist} ${t.title}`, `${t.artist} — ${t.title}`);
  }
  for (const t of realTracks(provider)) if (matches(q, t.artist, t.title)) add(`${t.artist} ${t.title}`, `${t.artist} — ${t.title}`);
  return out;
}

// A Spotify artist answers one page of its tracks in the asked order, so each sort is a new load.
export const SPOTIFY_ARTIST_TRACKS = 5;

const TRACK_SORTS = ["popular", "recent", "newest", "oldest", "title"];
function sortTracks(list: FixtureTrack[], sort: string): FixtureTrack[] {
  if (!TRACK_SORTS.includes(sort)) throw validation("Bad request");
  const copy = [...list];
  if (sort === "recent" || sort === "newest") copy.sort((a, b) => b.releasedAt.localeCompare(a.releasedAt) || a.key.localeCompare(b.key));
  else if (sort === "oldest") copy.sort((a, b) => a.releasedAt.localeCompare(b.releasedAt) || a.key.localeCompare(b.key));
  else if (sort === "title") copy.sort((a, b) => a.title.localeCompare(b.title));
  else copy.sort((a, b) => b.popularity - a.popularity);
  return copy;
}

const fixture = (key: string) => catalog().tracks.find((t) => t.key === key)!;

function collectionHead(svc: Service, c: FixtureCollection) {
  return { ...collectionItem(svc, c), description: c.description };
}

function pageArgs(ctx: Ctx) {
  const offset = ctx.query("offset") === null ? 0 : Number(ctx.query("offset"));
  const limit = limitOf(ctx, 100, 100);
  if (!Number.isInteger(offset) || offset < 0) throw validation("Bad request");
  return { offset, limit };
}

function page<T>(all: T[], offset: number, limit: number) {
  const items = all.slice(offset, offset + limit);
  const next = offset + limit < all.length ? offset + limit : null;
  return { items, page: { offset, limit, total: all.length, nextOffset: next } };
}

function artistOf(provider: Provider, id: string) {
  return catalog().artists.find((a) => a.provider === provider && a.id === id) || null;
}

function artistTracks(key: string) {
  return realTracks().filter((t) => t.artistKey === key);
}

function artistAlbums(key: string) {
  return catalog().collections.filter((c) => c.kind === "album" && c.artistKey === key);
}

function artistRecord(svc: Service, provider: Provider, a: ReturnType<typeof artistOf> & object) {
  return {
    ...artistItem(svc, provider, a.key),
    description: a.description,
    albums: artistAlbums(a.key).map((c) => collectionItem(svc, c)),
  };
}

// Playback material of one track: progressive link or HLS manifest, signed and expiring.
export function playbackFor(svc: Service, t: FixtureTrack) {
  const m = mediaPath(t);
  const signed = signedMediaUrl(svc, m.rel);
  return {
    sourceProvider: t.provider,
    trackId: t.uuid,
    type: m.hls ? "hls" : "progressive",
    mimeType: m.mime,
    streamUrl: signed.url,
    manifestUrl: m.hls ? signed.url : null,
    licenseUrl: null,
    drm: null,
    expiresAt: signed.expiresAt,
  };
}

export function widevineFor(svc: Service, t: FixtureTrack) {
  const exp = new Date(Date.now() + svc.linkTtlSeconds * 1000).toISOString();
  return {
    sourceProvider: t.provider,
    trackId: t.uuid,
    type: "mse",
    mimeType: 'audio/mp4; codecs="mp4a.40.2"',
    streamUrl: `${svc.origin}/api/protected/${t.uuid}/stream.mp4`,
    manifestUrl: null,
    licenseUrl: `${svc.origin}/api/widevine/license`,
    drm: { system: "com.widevine.alpha" },
    expiresAt: exp,
  };
}

function sameLink(a: string, b: string): boolean {
  const clean = (s: string) =>
    s
      .trim()
      .toLowerCase()
      .replace(/^https?:\/\/(www\.|m\.)?/, "")
      .replace(/[?#].*$/, "")
      .replace(/\/+$/, "");
  return clean(a) === clean(b);
}

// --- lyrics -----------------------------------------------------------------------------

function lrcTime(ms: number): string {
  const m = Math.floor(ms / 60000);
  const s = (ms % 60000) / 1000;
  return `${String(m).padStart(2, "0")}:${s.toFixed(2).padStart(5, "0")}`;
}

function lrcText(t: FixtureTrack, words: boolean): string {
  const head = [`[ar:${t.artist}]`, `[ti:${t.title}]`, `[length:${lrcTime(t.durationMs).slice(0, 5)}]`];
  const body = t.lines.map((l) =>
    words
      ? `[${lrcTime(l.startMs)}]` + l.words.map((w) => `<${lrcTime(w.startMs)}>${w.text} `).join("") + `<${lrcTime(l.endMs)}>`
      : `[${lrcTime(l.startMs)}]${l.text}`,
  );
  return [...head, ...body].join("\n");
}

function plainText(t: FixtureTrack) {
  return t.lines.map((l) => l.text).join("\n");
}

function geniusText(t: FixtureTrack) {
  const half = Math.ceil(t.lines.length / 2);
  return ["[Verse 1]", ...t.lines.slice(0, half).map((l) => l.text), "", "[Chorus]", ...t.lines.slice(half).map((l) => l.text)].join("\n");
}

type Family = "lrclib" | "musixmatch" | "genius";
function familyOf(p: string): Family | null {
  if (p.startsWith("musixmatch")) return "musixmatch";
  if (p.startsWith("lrclib")) return "lrclib";
  if (p === "genius") return "genius";
  return null;
}

export function lyricsFor(t: FixtureTrack, family: Family): Record<string, unknown> | null {
  const quirk = lyricsQuirk(t, family);
  if (quirk) return quirk;
  const instrumental = t.lines.length === 0;
  if (!t.lyrics[family]) return null;
  const base = { artist: t.artist, title: t.title, duration: Math.round(t.durationMs / 1000), instrumental };
  if (family === "lrclib") {
    if (instrumental) return { provider: "lrclib", ...base, lyrics: INSTRUMENTAL_TEXT, syncedLyrics: null, lines: [] };
    return { provider: "lrclib", ...base, lyrics: plainText(t), syncedLyrics: lrcText(t, false), lines: [] };
  }
  if (family === "musixmatch") {
    return {
      provider: "musixmatch",
      ...base,
      lyrics: plainText(t),
      syncedLyrics: lrcText(t, false),
      enhancedLrc: lrcText(t, true),
      lines: t.lines.map((l) => ({
        text: l.text,
        startMs: l.startMs,
        endMs: l.endMs,
        words: l.words.map((w) => ({ text: w.text, startMs: w.startMs, endMs: w.endMs })),
      })),
    };
  }
  return { provider: "genius", ...base, lyrics: geniusText(t), syncedLyrics: null, lines: [] };
}

export function autoLyrics(t: FixtureTrack): Record<string, unknown> | null {
  for (const f of ["lrclib", "musixmatch", "genius"] as Family[]) {
    const l = lyricsFor(t, f);
    if (l) return l;
  }
  return null;
}

// --- routes -----------------------------------------------------------------------------

export function catalogRoutes(r: Router, svc: Service) {
  const db = svc.db;

  r.on("GET", "/tracks/search", (ctx) => {
    const q = needQuery(ctx);
    const limit = limitOf(ctx, 12, 50);
    ctx.json200(
      searchTracksIn(q, "soundcloud")
        .slice(0, limit)
        .map((t) => trackJson(svc, t)),
    );
  });

  r.on("POST", "/tracks/resolve", async (ctx) => {
    const b = await ctx.json();
    const url = typeof b.soundcloudUrl === "string" ? b.soundcloudUrl.trim() : "";
    const artist = typeof b.artist === "string" ? b.artist.trim() : "";
    const title = typeof b.title === "string" ? b.title.trim() : "";
    const query = typeof b.query === "string" ? b.query.trim() : "";
    if (!url && !(artist && title) && !query) throw validation("Provide artist + title, query, or soundcloudUrl");
    let t: FixtureTrack | null = null;
    if (url) {
      let u: URL;
      try {
        u = new URL(url);
      } catch {
        throw validation("Unsupported remote media URL");
      }
      if (!/(^|\.)soundcloud\.com$/i.test(u.hostname)) throw validation("Unsupported remote media URL");
      const clean = `https://soundcloud.com${u.pathname.replace(/\/+$/, "")}`.toLowerCase();
      t = realTracks("soundcloud").find((x) => x.soundcloudUrl === clean) || null;
      if (!t && !(artist && title)) throw notFound("Track was not found on SoundCloud");
    }
    if (!t && artist && title) t = matchTrack(artist, title);
    if (!t && query) t = searchTracksIn(query, "soundcloud")[0] || null;
    if (!t) throw notFound("Track was not found on SoundCloud");
    ctx.json200(trackJson(svc, t));
  });

  r.on("GET", "/tracks/:id", (ctx) => {
    ctx.json200(trackJson(svc, requireTrack(db, ctx.params.id)));
  });

  for (const p of ["spotify", "yandex", "deezer"] as Provider[]) {
    r.on("POST", `/${p}/track/:id/resolve`, (ctx) => {
      const t = catalog().tracks.find((x) => x.provider === p && x.sourceTrackId === ctx.params.id);
      if (!t) throw notFound("Track was not found");
      ctx.json200(trackJson(svc, t));
    });
  }

  r.on("POST", "/tracks/:id/playback", (ctx) => {
    requireUser(svc, ctx);
    const t = requireTrack(db, ctx.params.id);
    touchTrack(svc, t.uuid);
    ctx.json200(t.provider === "spotify" ? widevineFor(svc, t) : playbackFor(svc, t));
  });

  for (const p of ["yandex", "deezer"] as Provider[]) {
    r.on("POST", `/tracks/:id/${p}-playback`, (ctx) => {
      requireUser(svc, ctx);
      const t = requireTrack(db, ctx.params.id);
      if (t.provider !== p) throw validation("Bad request");
      touchTrack(svc, t.uuid);
      ctx.json200(playbackFor(svc, t));
    });
  }

  // The protected (encrypted) streams of DRM tracks and their licence endpoint.
  r.on("GET", "/protected/:id/stream.mp4", (ctx) => {
    const t = requireTrack(db, ctx.params.id);
    if (t.form !== "cenc") throw notFound();
    ctx.setHeader("Access-Control-Allow-Origin", "*");
    ctx.sendFile(path.join(svc.paths.media, mediaPath(t).rel), "audio/mp4");
  });
  r.on("POST", "/widevine/license", () => {
    throw new ApiError(503, "PROVIDER_UNAVAILABLE", "Provider unavailable");
  });

  // --- SoundCloud catalog ---
  r.on("GET", "/soundcloud/search", (ctx) => {
    const q = needQuery(ctx);
    const limit = limitOf(ctx, 25, 50);
    ctx.json200({
      albums: searchCollections(q, "soundcloud", "album")
        .slice(0, limit)
        .map((c) => collectionItem(svc, c)),
      artists: searchArtists(q, "soundcloud")
        .slice(0, limit)
        .map((a) => artistItem(svc, "soundcloud", a.key)),
      playlists: searchCollections(q, "soundcloud", "playlist")
        .slice(0, limit)
        .map((c) => collectionItem(svc, c)),
    });
  });
  r.on("GET", "/soundcloud/search/queries", (ctx) => {
    ctx.json200(suggestions(needQuery(ctx), "soundcloud", limitOf(ctx, 10, 50)));
  });
  const scCollection = (kind: "album" | "playlist") => (ctx: Ctx) => {
    let c = findCollection("soundcloud", kind, ctx.params.id);
    const url = ctx.query("url");
    if (!c && url) c = catalog().collections.find((x) => x.provider === "soundcloud" && x.kind === kind && sameLink(x.url, url)) || null;
    if (!c) throw notFound(kind === "album" ? "Album was not found on SoundCloud" : "Playlist was not found on SoundCloud");
    const tracks = c.trackKeys.map((k) => trackItem(svc, fixture(k)));
    ctx.json200({ ...collectionHead(svc, c), tracks, page: { offset: 0, limit: tracks.length, total: tracks.length, nextOffset: null } });
  };
  r.on("GET", "/soundcloud/album/:id", scCollection("album"));
  r.on("GET", "/soundcloud/playlist/:id", scCollection("playlist"));
  const scArtist = (a: ReturnType<typeof artistOf>, ctx: Ctx) => {
    if (!a) throw notFound("Artist was not found on SoundCloud");
    const tracks = sortTracks(artistTracks(a.key), ctx.query("trackSort") || "popular").map((t) => trackItem(svc, t));
    ctx.json200({ ...artistRecord(svc, "soundcloud", a), tracks, artistTracks: tracks, page: { nextOffset: null } });
  };
  r.on("GET", "/soundcloud/artist/by-slug/:slug", (ctx) => {
    scArtist(catalog().artists.find((a) => a.provider === "soundcloud" && a.slug === ctx.params.slug.toLowerCase()) || null, ctx);
  });
  r.on("GET", "/soundcloud/artist/:id", (ctx) => {
    let a = artistOf("soundcloud", ctx.params.id);
    const url = ctx.query("url");
    if (!a && url) {
      const slug = url
        .replace(/^https?:\/\/(www\.)?soundcloud\.com\//i, "")
        .split(/[/?#]/)[0]
        .toLowerCase();
      a = catalog().artists.find((x) => x.provider === "soundcloud" && x.slug === slug) || null;
    }
    scArtist(a, ctx);
  });

  // --- Spotify, Yandex Music and Deezer catalogs ---
  for (const p of ["spotify", "yandex", "deezer"] as Provider[]) {
    r.on("GET", `/${p}/search`, (ctx) => {
      const q = needQuery(ctx);
      const limit = limitOf(ctx, 25, 50);
      const tracks = searchTracksIn(q, p)
        .slice(0, limit)
        .map((t) => trackItem(svc, t));
      ctx.json200({
        tracks: { items: tracks, total: tracks.length },
        albums: {
          items: searchCollections(q, p, "album")
            .slice(0, limit)
            .map((c) => collectionItem(svc, c)),
        },
        artists: {
          items: searchArtists(q, p)
            .slice(0, limit)
            .map((a) => artistItem(svc, p, a.key)),
        },
        playlists: {
          items: searchCollections(q, p, "playlist")
            .slice(0, limit)
            .map((c) => collectionItem(svc, c)),
        },
      });
    });
    r.on("GET", `/${p}/search/queries`, (ctx) => {
      ctx.json200(suggestions(needQuery(ctx), p, limitOf(ctx, 10, 50)));
    });
    for (const kind of ["album", "playlist"] as const) {
      r.on("GET", `/${p}/${kind}/:id`, (ctx) => {
        const c = findCollection(p, kind, ctx.params.id);
        if (!c) throw notFound(kind === "album" ? "Resource not found" : "Playlist was not found");
        const { offset, limit } = pageArgs(ctx);
        const pg = page(c.trackKeys, offset, limit);
        const out: Record<string, unknown> = {
          ...collectionHead(svc, c),
          tracks: pg.items.map((k) => trackItem(svc, fixture(k))),
          page: pg.page,
        };
        if (p === "deezer") out.collectionStatus = { complete: pg.page.nextOffset === null };
        ctx.json200(out);
      });
    }
    if (p === "spotify") {
      r.on("GET", "/spotify/artist/:id", (ctx) => {
        const a = artistOf(p, ctx.params.id);
        if (!a) throw notFound();
        const tracks = sortTracks(artistTracks(a.key), ctx.query("trackSort") || "popular")
          .slice(0, SPOTIFY_ARTIST_TRACKS)
          .map((t) => trackItem(svc, t));
        ctx.json200({ ...artistRecord(svc, p, a), tracks, artistTracks: tracks, collectionStatus: { complete: true } });
      });
      r.on("GET", "/spotify/artist/:id/summary", (ctx) => {
        const a = artistOf(p, ctx.params.id);
        if (!a) throw notFound();
        ctx.json200({
          id: a.id,
          name: a.name,
          artworkUrl: artworkUrl(svc, a.artKey),
          trackCount: artistTracks(a.key).length,
          albumCount: artistAlbums(a.key).length,
        });
      });
    } else {
      r.on("GET", `/${p}/artist/:id`, (ctx) => {
        const a = artistOf(p, ctx.params.id);
        if (!a) throw notFound();
        ctx.json200(artistRecord(svc, p, a));
      });
      r.on("GET", `/${p}/artist/:id/tracks`, (ctx) => {
        const a = artistOf(p, ctx.params.id);
        if (!a) throw notFound();
        const { offset, limit } = pageArgs(ctx);
        const pg = page(sortTracks(artistTracks(a.key), "popular"), offset, limit);
        ctx.json200({ items: pg.items.map((t) => trackItem(svc, t)), page: pg.page });
      });
      r.on("GET", `/${p}/artist/:id/discography`, (ctx) => {
        const a = artistOf(p, ctx.params.id);
        if (!a) throw notFound();
        const { offset, limit } = pageArgs(ctx);
        const pg = page(artistAlbums(a.key), offset, limit);
        ctx.json200({ items: pg.items.map((c) => collectionItem(svc, c)), page: pg.page });
      });
    }
  }

  // --- lyrics ---
  r.on("GET", "/lyrics", (ctx) => {
    const artist = (ctx.query("artist") || "").trim();
    const title = (ctx.query("title") || "").trim();
    if (!title) throw validation("Bad request");
    const provider = (ctx.query("provider") || "auto").trim();
    const fallback = ctx.query("fallback") !== "false";
    const duration = Number(ctx.query("duration") || 0);
    const t = matchTrack(artist, title, null);
    if (!t) throw notFound("Resource not found");
    if (duration > 0 && Math.abs(duration - t.durationMs / 1000) > 10) throw notFound("Resource not found");
    const family = familyOf(provider);
    if (provider !== "auto" && !family) throw validation("Bad request");
    let answer = family ? lyricsFor(t, family) : autoLyrics(t);
    if (!answer && fallback) answer = autoLyrics(t);
    if (!answer) throw notFound("Resource not found");
    ctx.json200(answer);
  });
}

// The service's own stream links at the origin: "/tracks/{id}/stream", ".../stream.m3u8", ".../hls".
export function serviceStream(svc: Service, ctx: Ctx, id: string, kind: string) {
  const t = fixtureOf(svc.db, id);
  if (!t || t.form === "cenc") throw notFound("Track was not found");
  const m = mediaPath(t);
  if (kind === "stream" && !m.hls) {
    ctx.setHeader("Access-Control-Allow-Origin", "*");
    return ctx.sendFile(path.join(svc.paths.media, m.rel), m.mime);
  }
  if (kind !== "stream" && !m.hls) throw notFound("Track was not found");
  ctx.setHeader("Access-Control-Allow-Origin", "*");
  ctx.redirect(`${svc.origin}/media/${m.rel}`);
}

void badRequest;
