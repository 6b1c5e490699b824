// Playlists, liked tracks and the text entries of the library and of playlists.
import { requireUser } from "./auth";
import { catalog } from "./catalog";
import type { FixtureCollection, FixtureTrack, Provider } from "./fixtureTypes";
import { ApiError, Ctx, Router, badRequest, conflict, notFound, validation } from "./http";
import {
  absUrl,
  storeUrl,
  artworkPath,
  artworkUrl,
  fixtureOf,
  nowIso,
  requireTrack,
  Service,
  trackJson,
  UserRow,
  uuid,
  UUID_RE,
} from "./model";

interface PlaylistRow {
  id: string;
  user_id: string;
  name: string;
  description: string;
  artwork_url: string | null;
  source_provider: string;
  source_collection_id: string | null;
  source_collection_type: string | null;
  source_collection_url: string | null;
  source_author: string | null;
  created_at: string;
  updated_at: string;
}

interface TxtRow {
  id: string;
  artist: string;
  title: string;
  resolved_track_id: string | null;
  artwork_url: string | null;
  position: number;
}

const norm = (s: string) =>
  s
    .toLowerCase()
    .replace(/ё/g, "е")
    .replace(/[^\p{L}\p{N}]+/gu, " ")
    .trim();

// Finds the SoundCloud-side track for an artist and title, the way text entries are matched.
export function matchTrack(artist: string, title: string, provider: Provider | null = "soundcloud"): FixtureTrack | null {
  const a = norm(artist);
  const t = norm(title);
  if (!t) return null;
  const pool = catalog().tracks.filter((x) => !x.key.includes("-m") && (!provider || x.provider === provider));
  return (
    pool.find((x) => norm(x.artist) === a && norm(x.title) === t) ||
    pool.find((x) => norm(x.title) === t && (!a || norm(x.artist).includes(a) || a.includes(norm(x.artist)))) ||
    null
  );
}

export function txtJson(svc: Service, r: TxtRow) {
  const out: Record<string, unknown> = {
    id: r.id,
    artist: r.artist,
    title: r.title,
    resolvedTrackId: r.resolved_track_id,
  };
  const t = r.resolved_track_id ? fixtureOf(svc.db, r.resolved_track_id) : null;
  if (r.artwork_url) out.artworkUrl = absUrl(svc, r.artwork_url);
  if (t) out.durationMs = t.durationMs;
  return out;
}

function cleanEntry(e: any): { artist: string; title: string } | null {
  if (!e || typeof e !== "object") return null;
  const artist = typeof e.artist === "string" ? e.artist.trim().slice(0, 300) : "";
  const title = typeof e.title === "string" ? e.title.trim().slice(0, 300) : "";
  if (!title) return null;
  return { artist, title };
}

function resolveTxt(artist: string, title: string): string | null {
  return matchTrack(artist, title)?.uuid || matchTrack(artist, title, null)?.uuid || null;
}

export function playlistJson(svc: Service, p: PlaylistRow, withItems = false) {
  const db = svc.db;
  const count =
    (db.prepare("SELECT COUNT(*) AS n FROM playlist_tracks WHERE playlist_id = ?").get(p.id) as any).n +
    (db.prepare("SELECT COUNT(*) AS n FROM playlist_txt WHERE playlist_id = ?").get(p.id) as any).n;
  let art = absUrl(svc, p.artwork_url);
  if (!art) {
    const first = db.prepare("SELECT track_id FROM playlist_tracks WHERE playlist_id = ? ORDER BY position LIMIT 1").get(p.id) as any;
    const t = first ? fixtureOf(db, first.track_id) : null;
    art = t ? artworkUrl(svc, t.artKey) : null;
  }
  const out: Record<string, unknown> = {
    id: p.id,
    name: p.name,
    description: p.description,
    artworkUrl: art,
    sourceProvider: p.source_provider,
    sourceCollectionId: p.source_collection_id,
    sourceCollectionType: p.source_collection_type,
    sourceCollectionUrl: p.source_collection_url,
    sourceAuthor: p.source_author,
    trackCount: count,
    createdAt: p.created_at,
    updatedAt: p.updated_at,
  };
  if (withItems) {
    out.tracks = playlistEntries(svc, p.id).map((e) => ({
      entryId: e.entry_id,
      position: e.position,
      addedAt: e.added_at,
      available: true,
      track: { ...trackJson(svc, e.fixture, { artist: e.artist, title: e.title }), available: true },
    }));
    out.txtTracks = playlistTxt(svc, p.id).map((r) => ({ position: r.position, track: txtJson(svc, r) }));
  }
  return out;
}

function playlistEntries(svc: Service, playlistId: string) {
  const rows = svc.db.prepare("SELECT * FROM playlist_tracks WHERE playlist_id = ? ORDER BY position").all(playlistId) as any[];
  return rows.map((r) => ({ ...r, fixture: fixtureOf(svc.db, r.track_id)! })).filter((r) => r.fixture);
}

function playlistTxt(svc: Service, playlistId: string): TxtRow[] {
  return svc.db.prepare("SELECT * FROM playlist_txt WHERE playlist_id = ? ORDER BY position").all(playlistId) as TxtRow[];
}

function ownPlaylist(svc: Service, user: UserRow, id: string, editable = false): PlaylistRow {
  const p = svc.db.prepare("SELECT * FROM playlists WHERE id = ? AND user_id = ?").get(id, user.id) as PlaylistRow | undefined;
  if (!p) throw notFound("Playlist was not found");
  if (editable && p.source_provider !== "manual") throw new ApiError(403, "BAD_REQUEST", "Imported playlists cannot be edited");
  return p;
}

function touchPlaylist(svc: Service, id: string) {
  svc.db.prepare("UPDATE playlists SET updated_at = ? WHERE id = ?").run(nowIso(), id);
}

function renumber(
  svc: Service,
  table: "playlist_tracks" | "playlist_txt" | "library_txt" | "liked",
  where: string,
  arg: string,
  key: string,
) {
  const rows = svc.db.prepare(`SELECT ${key} AS k FROM ${table} WHERE ${where} ORDER BY position`).all(arg) as any[];
  const upd = svc.db.prepare(`UPDATE ${table} SET position = ? WHERE ${key} = ? AND ${where}`);
  rows.forEach((r, i) => upd.run(i, r.k, arg));
}

function stringArray(v: unknown, name: string, max = 5000): string[] {
  if (!Array.isArray(v) || v.some((x) => typeof x !== "string")) throw validation(`${name} must be a list of ids`);
  if (v.length > max) throw new ApiError(413, "PAYLOAD_TOO_LARGE", "Request body is too large");
  return v as string[];
}

function orderItems(v: unknown, idKey: string): { id: string; position: number }[] {
  if (!Array.isArray(v)) throw validation("items must be a list");
  return v.map((it) => {
    if (!it || typeof it[idKey] !== "string" || !Number.isInteger(it.position) || it.position < 0) {
      throw validation(`Each item needs ${idKey} and a position`);
    }
    return { id: it[idKey], position: it.position };
  });
}

// Applies a new order given as (id, position) pairs; the ids must be exactly the current ones.
function applyOrder(current: string[], items: { id: string; position: number }[]): string[] | null {
  if (items.length !== current.length) return null;
  const set = new Set(current);
  const out: string[] = new Array(current.length);
  for (const it of items) {
    if (!set.has(it.id) || it.position >= current.length || out[it.position] !== undefined) return null;
    out[it.position] = it.id;
    set.delete(it.id);
  }
  return out;
}

export function createPlaylistRow(svc: Service, userId: string, fields: Partial<PlaylistRow> & { name: string }): PlaylistRow {
  const id = uuid();
  const now = nowIso();
  svc.db
    .prepare(
      `INSERT INTO playlists (id, user_id, name, description, artwork_url, source_provider, source_collection_id,
      source_collection_type, source_collection_url, source_author, created_at, updated_at)
     VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    )
    .run(
      id,
      userId,
      fields.name,
      fields.description ?? "",
      fields.artwork_url ?? null,
      fields.source_provider ?? "manual",
      fields.source_collection_id ?? null,
      fields.source_collection_type ?? null,
      fields.source_collection_url ?? null,
      fields.source_author ?? null,
      now,
      now,
    );
  return svc.db.prepare("SELECT * FROM playlists WHERE id = ?").get(id) as PlaylistRow;
}

export function addTracks(
  svc: Service,
  playlistId: string,
  trackIds: string[],
  meta: Map<string, { artist?: string; title?: string }> = new Map(),
) {
  const db = svc.db;
  let pos = (db.prepare("SELECT COALESCE(MAX(position) + 1, 0) AS n FROM playlist_tracks WHERE playlist_id = ?").get(playlistId) as any).n;
  const ins = db.prepare(
    "INSERT OR IGNORE INTO playlist_tracks (entry_id, playlist_id, track_id, position, artist, title, added_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
  );
  let added = 0;
  for (const id of trackIds) {
    const m = meta.get(id);
    const res = ins.run(uuid(), playlistId, id.toLowerCase(), pos, m?.artist || null, m?.title || null, nowIso());
    if (res.changes) {
      added++;
      pos++;
    }
  }
  return added;
}

export function addTxt(
  svc: Service,
  table: "playlist_txt" | "library_txt",
  ownerCol: string,
  owner: string,
  entries: { artist: string; title: string }[],
) {
  const db = svc.db;
  let pos = (db.prepare(`SELECT COALESCE(MAX(position) + 1, 0) AS n FROM ${table} WHERE ${ownerCol} = ?`).get(owner) as any).n;
  const ins = db.prepare(
    `INSERT INTO ${table} (id, ${ownerCol}, artist, title, resolved_track_id, artwork_url, position) VALUES (?, ?, ?, ?, ?, ?, ?)`,
  );
  for (const e of entries) {
    const resolved = resolveTxt(e.artist, e.title);
    const t = resolved ? fixtureOf(db, resolved) : null;
    ins.run(uuid(), owner, e.artist, e.title, resolved, t ? artworkPath(t.artKey) : null, pos++);
  }
}

export function findCollection(provider: Provider, kind: string, id: string): FixtureCollection | null {
  // A Yandex Music user playlist is named "owner:number"; the fixtures know it by its number.
  const want = provider === "yandex" && kind === "playlist" ? id.slice(id.lastIndexOf(":") + 1) : id;
  return catalog().collections.find((c) => c.provider === provider && c.kind === kind && c.id === want) || null;
}

function likedRows(svc: Service, userId: string) {
  return svc.db.prepare("SELECT * FROM liked WHERE user_id = ? ORDER BY position").all(userId) as {
    track_id: string;
    entry_id: string;
    position: number;
    created_at: string;
  }[];
}

export function likeTrackFor(svc: Service, userId: string, trackId: string) {
  const db = svc.db;
  db.transaction(() => {
    if (db.prepare("SELECT 1 FROM liked WHERE user_id = ? AND track_id = ?").get(userId, trackId)) return;
    db.prepare("UPDATE liked SET position = position + 1 WHERE user_id = ?").run(userId);
    db.prepare("INSERT INTO liked (user_id, track_id, entry_id, position, created_at) VALUES (?, ?, ?, 0, ?)").run(
      userId,
      trackId,
      uuid(),
      nowIso(),
    );
  })();
}

export function libraryRoutes(r: Router, svc: Service) {
  const db = svc.db;

  // ---- playlists ----
  r.on("GET", "/playlists", (ctx) => {
    const user = requireUser(svc, ctx);
    const rows = db.prepare("SELECT * FROM playlists WHERE user_id = ? ORDER BY created_at DESC, rowid DESC").all(user.id) as PlaylistRow[];
    ctx.json200(rows.map((p) => playlistJson(svc, p)));
  });

  r.on("GET", "/playlists/:id", (ctx) => {
    const user = requireUser(svc, ctx);
    ctx.json200(playlistJson(svc, ownPlaylist(svc, user, ctx.params.id), true));
  });

  r.on("POST", "/playlists", async (ctx) => {
    const user = requireUser(svc, ctx);
    const b = await ctx.json();
    const name = typeof b.name === "string" ? b.name.trim() : "";
    if (!name || name.length > 120) throw validation("Playlist name must be 1 to 120 characters");
    const description = typeof b.description === "string" ? b.description.slice(0, 1000) : "";
    const art = typeof b.artworkUrl === "string" && b.artworkUrl.startsWith("https://") ? storeUrl(svc, b.artworkUrl) : null;
    ctx.json200(playlistJson(svc, createPlaylistRow(svc, user.id, { name, description, artwork_url: art })), 201);
  });

  r.on("PATCH", "/playlists/:id", async (ctx) => {
    const user = requireUser(svc, ctx);
    const p = ownPlaylist(svc, user, ctx.params.id, true);
    const b = await ctx.json();
    const name = "name" in b ? String(b.name ?? "").trim() : p.name;
    if (!name || name.length > 120) throw validation("Playlist name must be 1 to 120 characters");
    const description = "description" in b ? String(b.description ?? "").slice(0, 1000) : p.description;
    let art = p.artwork_url;
    if ("artworkUrl" in b)
      art = typeof b.artworkUrl === "string" && b.artworkUrl.startsWith("https://") ? storeUrl(svc, b.artworkUrl) : null;
    db.prepare("UPDATE playlists SET name = ?, description = ?, artwork_url = ?, updated_at = ? WHERE id = ?").run(
      name,
      description,
      art,
      nowIso(),
      p.id,
    );
    ctx.json200(playlistJson(svc, ownPlaylist(svc, user, p.id)));
  });

  r.on("DELETE", "/playlists/:id", (ctx) => {
    const user = requireUser(svc, ctx);
    const p = ownPlaylist(svc, user, ctx.params.id);
    db.prepare("DELETE FROM playlists WHERE id = ?").run(p.id);
    ctx.noContent();
  });

  const importCollection = (provider: Provider) => async (ctx: Ctx) => {
    const user = requireUser(svc, ctx);
    const b = await ctx.json();
    const kind = String(b.type ?? "");
    const id = String(b.id ?? "");
    if (provider === "soundcloud" && kind !== "playlist" && kind !== "album") throw validation("Unsupported SoundCloud collection type");
    if (kind !== "playlist" && kind !== "album") throw validation("Bad request");
    let c = findCollection(provider, kind, id);
    if (!c && provider === "soundcloud" && typeof b.url === "string") {
      // The address only stands in for the id within the type asked for; an empty one names nothing.
      const want = b.url
        .trim()
        .toLowerCase()
        .replace(/^https?:\/\/(www\.|m\.)?/, "")
        .replace(/[?#].*$/, "")
        .replace(/\/+$/, "");
      c =
        want === ""
          ? null
          : catalog().collections.find(
              (x) =>
                x.provider === "soundcloud" && x.kind === kind && x.url !== "" && x.url.toLowerCase().replace(/^https:\/\//, "") === want,
            ) || null;
    }
    if (!c) {
      throw notFound(
        provider === "soundcloud"
          ? kind === "album"
            ? "Album was not found on SoundCloud"
            : "Playlist was not found on SoundCloud"
          : "Playlist was not found",
      );
    }
    const existing = db
      .prepare(
        "SELECT * FROM playlists WHERE user_id = ? AND source_provider = ? AND source_collection_id = ? AND source_collection_type = ?",
      )
      .get(user.id, provider, c.id, c.kind) as PlaylistRow | undefined;
    if (existing) return ctx.json200(playlistJson(svc, existing));
    const p = db.transaction(() => {
      const row = createPlaylistRow(svc, user.id, {
        name: c!.title,
        description: c!.description,
        artwork_url: artworkPath(c!.artKey),
        source_provider: provider,
        source_collection_id: c!.id,
        source_collection_type: c!.kind,
        source_collection_url: c!.url,
        source_author: c!.author,
      });
      addTracks(
        svc,
        row.id,
        c!.trackKeys.map((k) => catalog().tracks.find((t) => t.key === k)!.uuid),
      );
      return row;
    })();
    ctx.json200(playlistJson(svc, p), 201);
  };
  r.on("POST", "/playlists/import-soundcloud", importCollection("soundcloud"));
  r.on("POST", "/playlists/import-spotify", importCollection("spotify"));
  r.on("POST", "/playlists/import-yandex", importCollection("yandex"));
  r.on("POST", "/playlists/import-deezer", importCollection("deezer"));

  r.on("POST", "/playlists/:id/sync", (ctx) => {
    const user = requireUser(svc, ctx);
    const p = ownPlaylist(svc, user, ctx.params.id);
    if (p.source_provider === "manual") throw badRequest("Bad request");
    const c = findCollection(p.source_provider as Provider, p.source_collection_type || "", p.source_collection_id || "");
    if (!c) throw notFound("Playlist was not found");
    db.transaction(() => {
      const want = c.trackKeys.map((k) => catalog().tracks.find((t) => t.key === k)!.uuid);
      const keep = new Set(want);
      for (const e of playlistEntries(svc, p.id)) {
        if (!keep.has(e.track_id)) db.prepare("DELETE FROM playlist_tracks WHERE entry_id = ?").run(e.entry_id);
      }
      addTracks(svc, p.id, want);
      const upd = db.prepare("UPDATE playlist_tracks SET position = ? WHERE playlist_id = ? AND track_id = ?");
      want.forEach((id, i) => upd.run(i, p.id, id));
      db.prepare("UPDATE playlists SET name = ?, updated_at = ? WHERE id = ?").run(c.title, nowIso(), p.id);
    })();
    ctx.json200(playlistJson(svc, ownPlaylist(svc, user, p.id)));
  });

  r.on("POST", "/playlists/:id/tracks", async (ctx) => {
    const user = requireUser(svc, ctx);
    const p = ownPlaylist(svc, user, ctx.params.id, true);
    const b = await ctx.json();
    const t = requireTrack(db, String(b.trackId ?? ""));
    if (db.prepare("SELECT 1 FROM playlist_tracks WHERE playlist_id = ? AND track_id = ?").get(p.id, t.uuid)) {
      throw conflict("Track is already in playlist");
    }
    addTracks(svc, p.id, [t.uuid]);
    touchPlaylist(svc, p.id);
    ctx.json200(playlistJson(svc, ownPlaylist(svc, user, p.id)), 201);
  });

  r.on("POST", "/playlists/:id/tracks/batch", async (ctx) => {
    const user = requireUser(svc, ctx);
    const p = ownPlaylist(svc, user, ctx.params.id, true);
    const b = await ctx.json();
    const ids = stringArray(b.trackIds, "trackIds");
    for (const id of ids) requireTrack(db, id);
    const meta = new Map<string, { artist?: string; title?: string }>();
    if (Array.isArray(b.metadata)) {
      for (const m of b.metadata) {
        if (m && typeof m.trackId === "string") {
          meta.set(m.trackId.toLowerCase(), {
            artist: typeof m.artist === "string" ? m.artist.trim() : undefined,
            title: typeof m.title === "string" ? m.title.trim() : undefined,
          });
        }
      }
    }
    const unique = [...new Set(ids.map((x) => x.toLowerCase()))];
    const added = db.transaction(() => addTracks(svc, p.id, unique, meta))();
    touchPlaylist(svc, p.id);
    ctx.json200({ playlist: playlistJson(svc, ownPlaylist(svc, user, p.id)), addedCount: added, skippedCount: ids.length - added });
  });

  r.on("POST", "/playlists/:id/tracks/from-library-txt", async (ctx) => {
    const user = requireUser(svc, ctx);
    const p = ownPlaylist(svc, user, ctx.params.id, true);
    const b = await ctx.json();
    const ids = stringArray(b.ids, "ids");
    const rows = ids.map(
      (id) => db.prepare("SELECT * FROM library_txt WHERE id = ? AND user_id = ?").get(id, user.id) as TxtRow | undefined,
    );
    if (rows.some((x) => !x)) throw notFound("TXT tracks were not found");
    const existing = new Set(playlistTxt(svc, p.id).map((x) => norm(x.artist) + "\n" + norm(x.title)));
    const fresh: { artist: string; title: string }[] = [];
    for (const r0 of rows as TxtRow[]) {
      const k = norm(r0.artist) + "\n" + norm(r0.title);
      if (existing.has(k)) continue;
      existing.add(k);
      fresh.push({ artist: r0.artist, title: r0.title });
    }
    db.transaction(() => addTxt(svc, "playlist_txt", "playlist_id", p.id, fresh))();
    touchPlaylist(svc, p.id);
    ctx.json200({
      playlist: playlistJson(svc, ownPlaylist(svc, user, p.id)),
      addedCount: fresh.length,
      skippedCount: ids.length - fresh.length,
    });
  });

  r.on("DELETE", "/playlists/:id/tracks/batch", async (ctx) => {
    const user = requireUser(svc, ctx);
    const p = ownPlaylist(svc, user, ctx.params.id, true);
    const b = await ctx.json();
    const ids = stringArray(b.trackIds, "trackIds").map((x) => x.toLowerCase());
    const present = new Set(playlistEntries(svc, p.id).map((e) => e.track_id));
    if (!ids.length || ids.some((id) => !present.has(id))) throw notFound("Playlist tracks were not found");
    db.transaction(() => {
      for (const id of ids) db.prepare("DELETE FROM playlist_tracks WHERE playlist_id = ? AND track_id = ?").run(p.id, id);
      renumber(svc, "playlist_tracks", "playlist_id = ?", p.id, "entry_id");
    })();
    touchPlaylist(svc, p.id);
    ctx.json200({ playlist: playlistJson(svc, ownPlaylist(svc, user, p.id)) });
  });

  r.on("DELETE", "/playlists/:id/tracks/:trackId", (ctx) => {
    const user = requireUser(svc, ctx);
    const p = ownPlaylist(svc, user, ctx.params.id, true);
    const res = db
      .prepare("DELETE FROM playlist_tracks WHERE playlist_id = ? AND track_id = ?")
      .run(p.id, ctx.params.trackId.toLowerCase());
    if (!res.changes) throw notFound("Track was not found in playlist");
    renumber(svc, "playlist_tracks", "playlist_id = ?", p.id, "entry_id");
    touchPlaylist(svc, p.id);
    ctx.noContent();
  });

  r.on("POST", "/playlists/:id/tracks/reorder", async (ctx) => {
    const user = requireUser(svc, ctx);
    const p = ownPlaylist(svc, user, ctx.params.id, true);
    const items = orderItems((await ctx.json()).items, "trackId").map((x) => ({ ...x, id: x.id.toLowerCase() }));
    const order = applyOrder(
      playlistEntries(svc, p.id).map((e) => e.track_id),
      items,
    );
    if (!order) throw conflict("Playlist tracks were not found");
    const upd = db.prepare("UPDATE playlist_tracks SET position = ? WHERE playlist_id = ? AND track_id = ?");
    db.transaction(() => order.forEach((id, i) => upd.run(i, p.id, id)))();
    touchPlaylist(svc, p.id);
    ctx.json200({ playlist: playlistJson(svc, ownPlaylist(svc, user, p.id), true) });
  });

  r.on("PATCH", "/playlists/:id/tracks/metadata", async (ctx) => {
    const user = requireUser(svc, ctx);
    const p = ownPlaylist(svc, user, ctx.params.id, true);
    const b = await ctx.json();
    if (!Array.isArray(b.items)) throw validation("items must be a list");
    const upd = db.prepare("UPDATE playlist_tracks SET artist = ?, title = ? WHERE playlist_id = ? AND track_id = ?");
    const missing = db.transaction(() => {
      let miss = 0;
      for (const it of b.items) {
        if (!it || typeof it.trackId !== "string") throw validation("Each item needs a trackId");
        const artist = typeof it.artist === "string" && it.artist.trim() ? it.artist.trim() : null;
        const title = typeof it.title === "string" && it.title.trim() ? it.title.trim() : null;
        if (!upd.run(artist, title, p.id, it.trackId.toLowerCase()).changes) miss++;
      }
      return miss;
    })();
    if (missing) throw notFound("Playlist tracks were not found");
    touchPlaylist(svc, p.id);
    ctx.json200({ playlist: playlistJson(svc, ownPlaylist(svc, user, p.id), true) });
  });

  r.on("POST", "/playlists/:id/entries/:entryId/resolve", (ctx) => {
    const user = requireUser(svc, ctx);
    const p = ownPlaylist(svc, user, ctx.params.id);
    const e = db.prepare("SELECT * FROM playlist_tracks WHERE playlist_id = ? AND entry_id = ?").get(p.id, ctx.params.entryId) as any;
    if (!e) throw notFound("Track was not found in playlist");
    const t = requireTrack(db, e.track_id);
    ctx.json200(trackJson(svc, t, { artist: e.artist, title: e.title }));
  });

  // ---- text entries, shared by the library and playlists ----
  const txtRoutes = (
    base: string,
    table: "playlist_txt" | "library_txt",
    owner: (ctx: Ctx, edit: boolean) => { col: string; id: string },
    orderKey: string,
  ) => {
    const list = (id: string, col: string) =>
      (db.prepare(`SELECT * FROM ${table} WHERE ${col} = ? ORDER BY position`).all(id) as TxtRow[]).map((x) => txtJson(svc, x));
    const one = (ctx: Ctx, col: string, oid: string) => {
      const row = db.prepare(`SELECT * FROM ${table} WHERE id = ? AND ${col} = ?`).get(ctx.params.txtId, oid) as TxtRow | undefined;
      if (!row) throw notFound("TXT track was not found");
      return row;
    };
    if (table === "library_txt") {
      r.on("GET", base, (ctx) => {
        const o = owner(ctx, false);
        ctx.json200(list(o.id, o.col));
      });
    }
    r.on("PUT", base, async (ctx) => {
      const o = owner(ctx, true);
      const b = await ctx.json();
      if (!Array.isArray(b.tracks)) throw validation("tracks must be a list");
      if (b.tracks.length > 5000) throw new ApiError(413, "PAYLOAD_TOO_LARGE", "Request body is too large");
      const entries = b.tracks.map(cleanEntry).filter(Boolean) as { artist: string; title: string }[];
      db.transaction(() => {
        db.prepare(`DELETE FROM ${table} WHERE ${o.col} = ?`).run(o.id);
        addTxt(svc, table, o.col, o.id, entries);
      })();
      ctx.json200({ txtTracks: list(o.id, o.col) });
    });
    r.on("DELETE", base, (ctx) => {
      const o = owner(ctx, true);
      db.prepare(`DELETE FROM ${table} WHERE ${o.col} = ?`).run(o.id);
      ctx.noContent();
    });
    r.on("POST", `${base}/reorder`, async (ctx) => {
      const o = owner(ctx, true);
      const items = orderItems((await ctx.json()).items, orderKey);
      const current = (db.prepare(`SELECT id FROM ${table} WHERE ${o.col} = ? ORDER BY position`).all(o.id) as any[]).map((x) => x.id);
      const order = applyOrder(current, items);
      if (!order) throw conflict("TXT tracks were not found");
      const upd = db.prepare(`UPDATE ${table} SET position = ? WHERE id = ?`);
      db.transaction(() => order.forEach((id, i) => upd.run(i, id)))();
      ctx.json200({ txtTracks: list(o.id, o.col) });
    });
    r.on("PATCH", `${base}/:txtId`, async (ctx) => {
      const o = owner(ctx, true);
      const row = one(ctx, o.col, o.id);
      const b = await ctx.json();
      const artist = typeof b.artist === "string" ? b.artist.trim().slice(0, 300) : row.artist;
      const title = typeof b.title === "string" ? b.title.trim().slice(0, 300) : row.title;
      if (!title) throw validation("Title is required");
      let resolved = row.resolved_track_id;
      if ("resolvedTrackId" in b) {
        if (b.resolvedTrackId !== null) requireTrack(db, String(b.resolvedTrackId));
        resolved = b.resolvedTrackId === null ? null : String(b.resolvedTrackId).toLowerCase();
      } else if (artist !== row.artist || title !== row.title) {
        resolved = resolveTxt(artist, title);
      }
      db.prepare(`UPDATE ${table} SET artist = ?, title = ?, resolved_track_id = ? WHERE id = ?`).run(artist, title, resolved, row.id);
      ctx.json200({ txtTrack: txtJson(svc, one(ctx, o.col, o.id)) });
    });
    r.on("POST", `${base}/:txtId/artwork`, (ctx) => {
      const o = owner(ctx, true);
      const row = one(ctx, o.col, o.id);
      const t = (row.resolved_track_id && fixtureOf(db, row.resolved_track_id)) || matchTrack(row.artist, row.title, null);
      if (!t) throw notFound("Track artwork was not found");
      db.prepare(`UPDATE ${table} SET artwork_url = ? WHERE id = ?`).run(artworkPath(t.artKey), row.id);
      ctx.json200({ txtTrack: txtJson(svc, one(ctx, o.col, o.id)) });
    });
    r.on("DELETE", `${base}/:txtId`, (ctx) => {
      const o = owner(ctx, true);
      const row = one(ctx, o.col, o.id);
      db.prepare(`DELETE FROM ${table} WHERE id = ?`).run(row.id);
      renumber(svc, table, `${o.col} = ?`, o.id, "id");
      ctx.json200({ removed: row.id, txtTracks: list(o.id, o.col) });
    });
  };
  txtRoutes(
    "/playlists/:id/txt-tracks",
    "playlist_txt",
    (ctx, edit) => {
      const p = ownPlaylist(svc, requireUser(svc, ctx), ctx.params.id, edit);
      return { col: "playlist_id", id: p.id };
    },
    "txtTrackId",
  );
  txtRoutes("/library/txt-tracks", "library_txt", (ctx) => ({ col: "user_id", id: requireUser(svc, ctx).id }), "txtTrackId");

  // ---- liked tracks ----
  r.on("GET", "/liked-tracks", (ctx) => {
    const user = requireUser(svc, ctx);
    ctx.json200(
      likedRows(svc, user.id)
        .map((l) => fixtureOf(db, l.track_id))
        .filter(Boolean)
        .map((t) => trackJson(svc, t!)),
    );
  });
  r.on("GET", "/liked-tracks/ids", (ctx) => {
    const user = requireUser(svc, ctx);
    ctx.json200(likedRows(svc, user.id).map((l) => l.track_id));
  });
  r.on("PUT", "/liked-tracks/:id", (ctx) => {
    const user = requireUser(svc, ctx);
    if (!UUID_RE.test(ctx.params.id)) throw new ApiError(400, "LOCAL_TRACK", "Local TXT tracks cannot be liked");
    const t = requireTrack(db, ctx.params.id);
    likeTrackFor(svc, user.id, t.uuid);
    ctx.noContent();
  });
  r.on("DELETE", "/liked-tracks/:id", (ctx) => {
    const user = requireUser(svc, ctx);
    if (!UUID_RE.test(ctx.params.id)) throw new ApiError(400, "LOCAL_TRACK", "Local TXT tracks cannot be unliked");
    const res = db.prepare("DELETE FROM liked WHERE user_id = ? AND track_id = ?").run(user.id, ctx.params.id.toLowerCase());
    if (!res.changes) throw notFound("Track was not found in liked tracks");
    renumber(svc, "liked", "user_id = ?", user.id, "track_id");
    ctx.noContent();
  });
  r.on("POST", "/liked-tracks/reorder", async (ctx) => {
    const user = requireUser(svc, ctx);
    const items = orderItems((await ctx.json()).items, "trackId").map((x) => ({ ...x, id: x.id.toLowerCase() }));
    const order = applyOrder(
      likedRows(svc, user.id).map((l) => l.track_id),
      items,
    );
    if (!order) throw conflict("Liked tracks reorder does not match the current list");
    const upd = db.prepare("UPDATE liked SET position = ? WHERE user_id = ? AND track_id = ?");
    db.transaction(() => order.forEach((id, i) => upd.run(i, user.id, id)))();
    ctx.json200(order);
  });
}
