// Public profiles, shares, listening statistics, image uploads and version endpoints.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { optionalUser, requireUser } from "./auth";
import { autoLyrics, playbackFor } from "./catalogApi";
import { ApiError, Ctx, Router, notFound, unauthorized, validation } from "./http";
import { matchTrack, playlistJson, txtJson } from "./library";
import { absUrl, fixtureOf, nowIso, requireTrack, Service, trackJson, UserRow, uuid, UUID_RE } from "./model";

const PAGE = 50;

function publicUser(svc: Service, account: string): UserRow {
  if (!/^[1-9]\d{0,15}$/.test(account)) throw notFound();
  const u = svc.db.prepare("SELECT * FROM users WHERE account_number = ?").get(account) as UserRow | undefined;
  if (!u) throw notFound();
  return u;
}

function cursorPage<T>(all: T[], ctx: Ctx) {
  const raw = ctx.query("cursor");
  let offset = 0;
  if (raw) {
    offset = Number(Buffer.from(raw, "base64url").toString("utf8"));
    if (!Number.isInteger(offset) || offset < 0) throw validation("Bad request");
  }
  const items = all.slice(offset, offset + PAGE);
  const next = offset + PAGE < all.length ? Buffer.from(String(offset + PAGE)).toString("base64url") : null;
  return { items, nextCursor: next };
}

interface ProfileEntry {
  id: string;
  source: string;
  trackId: string | null;
  item: Record<string, unknown>;
}

function likedEntries(svc: Service, u: UserRow): ProfileEntry[] {
  const rows = svc.db.prepare("SELECT * FROM liked WHERE user_id = ? ORDER BY position").all(u.id) as any[];
  return rows.flatMap((l) => {
    const t = fixtureOf(svc.db, l.track_id);
    if (!t) return [];
    const tj = trackJson(svc, t);
    return [
      {
        id: l.entry_id,
        source: "liked",
        trackId: t.uuid,
        item: {
          id: l.entry_id,
          source: "liked",
          artist: tj.artist,
          title: tj.title,
          artworkUrl: tj.artworkUrl,
          durationMs: tj.durationMs,
          sourceProvider: tj.sourceProvider,
          addedAt: l.created_at,
        },
      },
    ];
  });
}

function txtEntries(svc: Service, u: UserRow): ProfileEntry[] {
  const rows = svc.db.prepare("SELECT * FROM library_txt WHERE user_id = ? ORDER BY position").all(u.id) as any[];
  return rows.map((r) => {
    const j = txtJson(svc, r);
    return { id: r.id, source: "txt", trackId: r.resolved_track_id, item: { ...j, id: r.id, source: "txt" } };
  });
}

function sectionEntries(svc: Service, u: UserRow, section: string): ProfileEntry[] {
  if (section === "liked") return likedEntries(svc, u);
  if (section === "txt") return txtEntries(svc, u);
  if (section === "all") return [...likedEntries(svc, u), ...txtEntries(svc, u)];
  throw validation("Bad request");
}

function publicPlaylist(svc: Service, u: UserRow, id: string) {
  if (!u.playlists_public) throw notFound();
  const p = svc.db.prepare("SELECT * FROM playlists WHERE id = ? AND user_id = ?").get(id, u.id) as any;
  if (!p) throw notFound("Playlist was not found");
  return p;
}

function playlistEntries(svc: Service, u: UserRow, playlistId: string): ProfileEntry[] {
  const p = publicPlaylist(svc, u, playlistId);
  const full = playlistJson(svc, p, true) as any;
  const tracks: ProfileEntry[] = full.tracks.map((e: any) => ({
    id: e.entryId,
    source: "playlist",
    trackId: e.track.id,
    item: {
      id: e.entryId,
      source: "playlist",
      artist: e.track.artist,
      title: e.track.title,
      artworkUrl: e.track.artworkUrl,
      durationMs: e.track.durationMs,
      sourceProvider: e.track.sourceProvider,
    },
  }));
  const txt: ProfileEntry[] = full.txtTracks.map((e: any) => ({
    id: e.track.id,
    source: "playlist-txt",
    trackId: e.track.resolvedTrackId,
    item: { ...e.track, source: "playlist-txt" },
  }));
  return [...tracks, ...txt];
}

// Listening summary ranges: span and bucket size in hours.
const RANGES: Record<string, { hours: number | null; bucket: number }> = {
  day: { hours: 24, bucket: 1 },
  three_days: { hours: 72, bucket: 1 },
  week: { hours: 168, bucket: 24 },
  month: { hours: 720, bucket: 24 },
  three_months: { hours: 2160, bucket: 72 },
  six_months: { hours: 4380, bucket: 168 },
  year: { hours: 8760, bucket: 168 },
  all: { hours: null, bucket: 720 },
};
const EVENT_TYPES = ["play_start", "progress", "qualified_play", "play_complete", "skip"];
const HOUR = 3600_000;

function sumBetween(svc: Service, userId: string, from: number, to: number) {
  return svc.db
    .prepare(
      `SELECT COALESCE(SUM(CASE WHEN type = 'progress' THEN played_ms ELSE 0 END), 0) AS listened,
            COALESCE(SUM(type = 'play_start'), 0) AS starts, COALESCE(SUM(type = 'play_complete'), 0) AS completions
       FROM listening_events WHERE user_id = ? AND occurred_at >= ? AND occurred_at < ?`,
    )
    .get(userId, from, to) as { listened: number; starts: number; completions: number };
}

export function summary(svc: Service, userId: string, range: string, tzMinutes: number, now = Date.now()) {
  const spec = RANGES[range];
  if (!spec) throw validation("Bad request");
  const bucket = spec.bucket * HOUR;
  const tz = tzMinutes * 60_000;
  // Buckets end at the next local boundary of the bucket size (local hour or local midnight).
  const unit = spec.bucket >= 24 ? 24 * HOUR : HOUR;
  const end = Math.floor((now + tz) / unit) * unit + unit - tz;
  let start: number;
  if (spec.hours === null) {
    const first = svc.db.prepare("SELECT MIN(occurred_at) AS t FROM listening_events WHERE user_id = ?").get(userId) as {
      t: number | null;
    };
    const from = first.t ?? now;
    start = end - Math.max(1, Math.ceil((end - from) / bucket)) * bucket;
  } else {
    start = end - Math.ceil((spec.hours * HOUR) / bucket) * bucket;
  }
  const points: { periodStart: string; periodEnd: string; listenedMs: number }[] = [];
  const rows = svc.db
    .prepare(
      "SELECT occurred_at AS t, played_ms AS ms FROM listening_events WHERE user_id = ? AND type = 'progress' AND occurred_at >= ? AND occurred_at < ?",
    )
    .all(userId, start, end) as { t: number; ms: number }[];
  const n = Math.round((end - start) / bucket);
  const sums = new Array(n).fill(0);
  for (const r of rows) sums[Math.min(n - 1, Math.floor((r.t - start) / bucket))] += r.ms;
  for (let i = 0; i < n; i++) {
    points.push({
      periodStart: new Date(start + i * bucket).toISOString(),
      periodEnd: new Date(start + (i + 1) * bucket).toISOString(),
      listenedMs: sums[i],
    });
  }
  const cur = sumBetween(svc, userId, start, end);
  const out: Record<string, unknown> = {
    range,
    from: new Date(start).toISOString(),
    to: new Date(end).toISOString(),
    totalListenedMs: cur.listened,
    playStarts: cur.starts,
    completions: cur.completions,
    timeSeries: points,
  };
  if (spec.hours !== null) {
    const prev = sumBetween(svc, userId, start - (end - start), start);
    out.previousPeriod = { totalListenedMs: prev.listened, playStarts: prev.starts, completions: prev.completions };
  }
  return out;
}

// Image checks: the type named by the client must match the bytes; dimensions are read from the header.
const IMAGE_TYPES: Record<string, string> = { "image/png": "png", "image/jpeg": "jpg", "image/webp": "webp", "image/gif": "gif" };
const MAX_IMAGE = 10 * 1024 * 1024;
const MAX_SIDE = 8000;
const UPLOADS_PER_DAY = 200;

function sniff(buf: Buffer): string | null {
  if (buf.length >= 8 && buf.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) return "image/png";
  if (buf.length >= 3 && buf[0] === 0xff && buf[1] === 0xd8 && buf[2] === 0xff) return "image/jpeg";
  if (buf.length >= 12 && buf.toString("latin1", 0, 4) === "RIFF" && buf.toString("latin1", 8, 12) === "WEBP") return "image/webp";
  if (buf.length >= 6 && /^GIF8[79]a$/.test(buf.toString("latin1", 0, 6))) return "image/gif";
  return null;
}

export function imageSize(buf: Buffer, type: string): { w: number; h: number } | null {
  try {
    if (type === "image/png") return buf.length >= 24 ? { w: buf.readUInt32BE(16), h: buf.readUInt32BE(20) } : null;
    if (type === "image/gif") return buf.length >= 10 ? { w: buf.readUInt16LE(6), h: buf.readUInt16LE(8) } : null;
    if (type === "image/webp") {
      const kind = buf.toString("latin1", 12, 16);
      if (kind === "VP8X") return { w: 1 + buf.readUIntLE(24, 3), h: 1 + buf.readUIntLE(27, 3) };
      if (kind === "VP8L") {
        const b = buf.readUInt32LE(21);
        return { w: (b & 0x3fff) + 1, h: ((b >> 14) & 0x3fff) + 1 };
      }
      if (kind === "VP8 ") return { w: buf.readUInt16LE(26) & 0x3fff, h: buf.readUInt16LE(28) & 0x3fff };
      return null;
    }
    // JPEG: walk the markers to the first start-of-frame.
    let i = 2;
    while (i + 9 < buf.length) {
      if (buf[i] !== 0xff) return null;
      const marker = buf[i + 1];
      if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
        i += 2;
        continue;
      }
      const len = buf.readUInt16BE(i + 2);
      if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
        return { h: buf.readUInt16BE(i + 5), w: buf.readUInt16BE(i + 7) };
      }
      i += 2 + len;
    }
    return null;
  } catch {
    return null;
  }
}

export function makeUploader(svc: Service) {
  return async (ctx: Ctx, user: UserRow, kind: string): Promise<string> => {
    const b = await ctx.json();
    const avatar = kind === "avatars";
    const data = typeof b.dataBase64 === "string" ? b.dataBase64.replace(/^data:[^,]*,/, "").replace(/\s+/g, "") : "";
    if (!data) throw validation(avatar ? "Avatar image is empty" : "Image is empty");
    if (!/^[A-Za-z0-9+/]*={0,2}$/.test(data)) throw validation("Image content does not match mime type");
    const buf = Buffer.from(data, "base64");
    if (!buf.length) throw validation(avatar ? "Avatar image is empty" : "Image is empty");
    if (buf.length > MAX_IMAGE) throw validation(avatar ? "Avatar image is too large" : "Image is too large");
    const mime = String(b.mimeType || "").toLowerCase();
    const ext = IMAGE_TYPES[mime];
    if (!ext || sniff(buf) !== mime) throw validation("Image content does not match mime type");
    const size = imageSize(buf, mime);
    if (!size || size.w < 1 || size.h < 1) throw validation("Image dimensions are invalid");
    if (size.w > MAX_SIDE || size.h > MAX_SIDE) throw validation("Image dimensions are too large");
    const since = Date.now() - 24 * HOUR;
    const used = svc.db.prepare("SELECT COUNT(*) AS n FROM uploads WHERE user_id = ? AND created_at > ?").get(user.id, since) as {
      n: number;
    };
    if (used.n >= UPLOADS_PER_DAY) throw new ApiError(429, "RATE_LIMITED", "Upload quota exceeded");
    const name = `${crypto.randomBytes(16).toString("hex")}.${ext}`;
    const dir = path.join(svc.paths.uploads, kind);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, name), buf);
    svc.db
      .prepare("INSERT INTO uploads (file, user_id, kind, bytes, created_at) VALUES (?, ?, ?, ?, ?)")
      .run(`${kind}/${name}`, user.id, kind, buf.length, Date.now());
    return `/uploads/${kind}/${name}`;
  };
}

function compareVersions(a: string, b: string): number {
  const pa = a.split(/[.+-]/).map((x) => Number(x) || 0);
  const pb = b.split(/[.+-]/).map((x) => Number(x) || 0);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] || 0) - (pb[i] || 0);
    if (d) return Math.sign(d);
  }
  return 0;
}

export function socialRoutes(r: Router, svc: Service, uploadImage: ReturnType<typeof makeUploader>) {
  const db = svc.db;

  // ---- public profiles ----
  r.on("GET", "/users/:account", (ctx) => {
    const u = publicUser(svc, ctx.params.account);
    ctx.json200({
      name: u.display_name || null,
      username: u.username,
      avatarUrl: absUrl(svc, u.avatar_url),
      bannerUrl: absUrl(svc, u.banner_url),
      bannerPositionX: u.banner_x,
      bannerPositionY: u.banner_y,
      accountNumber: u.account_number,
      createdAt: u.created_at,
      libraryPublic: !!u.library_public,
      playlistsPublic: !!u.playlists_public,
    });
  });
  r.on("GET", "/users/:account/counts", (ctx) => {
    const u = publicUser(svc, ctx.params.account);
    const liked = u.library_public ? likedEntries(svc, u).length : 0;
    const txt = u.library_public ? txtEntries(svc, u).length : 0;
    const playlists = u.playlists_public ? (db.prepare("SELECT COUNT(*) AS n FROM playlists WHERE user_id = ?").get(u.id) as any).n : 0;
    ctx.json200({ library: { all: liked + txt, liked, txt }, playlists });
  });
  r.on("GET", "/users/:account/tracks", (ctx) => {
    const u = publicUser(svc, ctx.params.account);
    if (!u.library_public) throw notFound();
    ctx.json200(
      cursorPage(
        sectionEntries(svc, u, ctx.query("section") || "all").map((e) => e.item),
        ctx,
      ),
    );
  });
  r.on("GET", "/users/:account/playlists", (ctx) => {
    const u = publicUser(svc, ctx.params.account);
    if (!u.playlists_public) throw notFound();
    const rows = db.prepare("SELECT * FROM playlists WHERE user_id = ? ORDER BY created_at DESC, rowid DESC").all(u.id) as any[];
    ctx.json200(
      cursorPage(
        rows.map((p) => {
          const j = playlistJson(svc, p) as any;
          return {
            id: j.id,
            name: j.name,
            artworkUrl: j.artworkUrl,
            trackCount: j.trackCount,
            description: j.description,
            sourceProvider: j.sourceProvider,
          };
        }),
        ctx,
      ),
    );
  });
  r.on("GET", "/users/:account/playlists/:id", (ctx) => {
    const u = publicUser(svc, ctx.params.account);
    const j = playlistJson(svc, publicPlaylist(svc, u, ctx.params.id)) as any;
    ctx.json200({
      id: j.id,
      name: j.name,
      artworkUrl: j.artworkUrl,
      trackCount: j.trackCount,
      description: j.description,
      sourceProvider: j.sourceProvider,
    });
  });
  r.on("GET", "/users/:account/playlists/:id/tracks", (ctx) => {
    const u = publicUser(svc, ctx.params.account);
    ctx.json200(
      cursorPage(
        playlistEntries(svc, u, ctx.params.id).map((e) => e.item),
        ctx,
      ),
    );
  });
  r.on("POST", "/users/:account/resolve", async (ctx) => {
    requireUser(svc, ctx);
    const u = publicUser(svc, ctx.params.account);
    const b = await ctx.json();
    const id = String(b.id ?? "");
    const source = String(b.source ?? "");
    let entries: ProfileEntry[];
    if (source === "playlist" || source === "playlist-txt") entries = playlistEntries(svc, u, String(b.playlistId ?? ""));
    else if (["liked", "txt", "all"].includes(source)) {
      if (!u.library_public) throw notFound();
      entries = sectionEntries(svc, u, source === "all" ? "all" : source);
    } else throw validation("Bad request");
    const e = entries.find((x) => x.id === id);
    if (!e) throw notFound("Track was not found");
    let t = e.trackId ? fixtureOf(db, e.trackId) : null;
    if (!t) t = matchTrack(String(e.item.artist || ""), String(e.item.title || ""), null);
    if (!t) throw notFound("Track was not found");
    ctx.json200(trackJson(svc, t));
  });
  r.on("POST", "/users/:account/membership", async (ctx) => {
    const viewer = requireUser(svc, ctx);
    const u = publicUser(svc, ctx.params.account);
    if (!u.library_public && u.id !== viewer.id) throw notFound();
    const b = await ctx.json();
    if (!Array.isArray(b.ids) || b.ids.length > 100) throw validation("Bad request");
    const entries = new Map(likedEntries(svc, u).map((e) => [e.id, e]));
    const mine = new Set((db.prepare("SELECT track_id FROM liked WHERE user_id = ?").all(viewer.id) as any[]).map((x) => x.track_id));
    const out = [];
    for (const id of b.ids) {
      const e = entries.get(String(id));
      if (e && e.trackId) out.push({ entryId: e.id, trackId: e.trackId, liked: mine.has(e.trackId) });
    }
    ctx.json200(out);
  });

  // ---- shares ----
  r.on("POST", "/shares", async (ctx) => {
    const user = requireUser(svc, ctx);
    const b = await ctx.json();
    const t = requireTrack(db, String(b.trackId ?? ""));
    let row = db.prepare("SELECT id FROM shares WHERE user_id = ? AND track_id = ?").get(user.id, t.uuid) as { id: string } | undefined;
    if (!row) {
      row = { id: crypto.randomBytes(16).toString("hex") };
      db.prepare("INSERT INTO shares (id, user_id, track_id, created_at) VALUES (?, ?, ?, ?)").run(row.id, user.id, t.uuid, nowIso());
    }
    ctx.json200({ id: row.id, path: `share/${row.id}` }, 201);
  });
  const shared = (ctx: Ctx) => {
    const id = ctx.params.id.toLowerCase();
    if (!/^[0-9a-f]{32}$/.test(id)) throw notFound();
    const row = db.prepare("SELECT track_id FROM shares WHERE id = ?").get(id) as { track_id: string } | undefined;
    if (!row) throw notFound();
    return { id, track: requireTrack(db, row.track_id) };
  };
  r.on("GET", "/shares/:id", (ctx) => {
    const { id, track } = shared(ctx);
    const j = trackJson(svc, track);
    ctx.json200({
      id,
      title: j.title,
      artist: j.artist,
      artworkUrl: j.artworkUrl,
      durationMs: j.durationMs,
      sourceProvider: j.sourceProvider,
    });
  });
  r.on("POST", "/shares/:id/playback", (ctx) => {
    const { track } = shared(ctx);
    if (track.provider === "spotify") {
      ctx.json200({
        streamUrl: null,
        manifestUrl: null,
        type: "hls",
        licenseUrl: `${svc.origin}/api/widevine/license`,
        drm: { system: "com.widevine.alpha" },
        expiresAt: new Date(Date.now() + svc.linkTtlSeconds * 1000).toISOString(),
      });
      return;
    }
    const p = playbackFor(svc, track);
    ctx.json200({ streamUrl: p.streamUrl, manifestUrl: p.manifestUrl, type: p.type, licenseUrl: null, drm: null, expiresAt: p.expiresAt });
  });
  r.on("GET", "/shares/:id/lyrics", (ctx) => {
    const { track } = shared(ctx);
    const l = autoLyrics(track);
    if (!l) throw notFound();
    ctx.json200(l);
  });

  // ---- listening ----
  r.on("POST", "/listening/events", async (ctx) => {
    const user = requireUser(svc, ctx);
    const b = await ctx.json();
    if (!Array.isArray(b.events)) throw validation("events must be a list");
    if (b.events.length > 500) throw new ApiError(413, "PAYLOAD_TOO_LARGE", "Request body is too large");
    const ins = db.prepare(
      `INSERT OR IGNORE INTO listening_events (id, user_id, playback_id, track_id, type, source, occurred_at, timezone_offset,
        position_ms, duration_ms, played_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    );
    const clampMs = (v: unknown) => Math.max(0, Math.min(86_400_000, Math.round(Number(v) || 0)));
    let accepted = 0;
    let duplicates = 0;
    let rejected = 0;
    db.transaction(() => {
      for (const e of b.events) {
        const at = Date.parse(e?.occurredAt);
        if (
          !e ||
          !UUID_RE.test(String(e.id)) ||
          !UUID_RE.test(String(e.trackId)) ||
          !EVENT_TYPES.includes(e.type) ||
          !Number.isFinite(at)
        ) {
          rejected++;
          continue;
        }
        const res = ins.run(
          String(e.id).toLowerCase(),
          user.id,
          String(e.playbackId || ""),
          String(e.trackId).toLowerCase(),
          e.type,
          String(e.source || "player").slice(0, 40),
          at,
          Math.round(Number(e.timezoneOffsetMinutes) || 0),
          clampMs(e.positionMs),
          e.durationMs === undefined ? null : clampMs(e.durationMs),
          e.type === "progress" ? clampMs(e.playedMs) : 0,
        );
        if (res.changes) accepted++;
        else duplicates++;
      }
    })();
    ctx.json200({ accepted, duplicates, rejected });
  });
  r.on("GET", "/listening/summary/period", (ctx) => {
    const user = requireUser(svc, ctx);
    const tz = Number(ctx.query("timezoneOffsetMinutes") || 0);
    if (!Number.isFinite(tz) || Math.abs(tz) > 14 * 60) throw validation("Bad request");
    ctx.json200(summary(svc, user.id, ctx.query("range") || "week", Math.round(tz)));
  });

  // ---- uploads and versions ----
  r.on("POST", "/uploads/images", async (ctx) => {
    const user = requireUser(svc, ctx);
    const b = await ctx.json();
    if (b.scope !== undefined && b.scope !== "playlist") throw validation("Bad request");
    ctx.json200({ url: absUrl(svc, await uploadImage(ctx, user, "images")) }, 201);
  });
  r.on("GET", "/app-version", (ctx) => {
    const platform = ctx.query("platform") || "desktop";
    const channel = ctx.query("channel") || "stable";
    const latest = svc.release?.version || "1.0.0";
    ctx.json200({ platform, channel, latestVersion: latest, minimumVersion: "1.0.0", updateRequired: false });
  });
  r.on("GET", "/desktop-update/:target/:arch/:current", (ctx) => {
    const rel = svc.release;
    if (!rel || (!rel.everyVersion && compareVersions(rel.version, ctx.params.current) <= 0)) return ctx.noContent();
    const key = `${ctx.params.target}-${ctx.params.arch}`;
    const manifest = JSON.stringify({
      version: rel.version,
      notes: rel.notes,
      pub_date: rel.pubDate,
      platforms: { [key]: { url: `${svc.origin}/downloads/${rel.name}`, signature: rel.signature, size: rel.size ?? undefined } },
    });
    ctx.send(200, manifest + " ".repeat(rel.padding), "application/json; charset=utf-8");
  });

  void optionalUser;
  void uuid;
  void unauthorized;
}
