// Test mode: a liked list of any size for measuring the page, made of extra catalog
// tracks that borrow the fixtures' audio and covers. They exist only once asked for,
// so search and the catalog stay as the fixtures make them.
import { catalog, stableUuid } from "./catalog";
import type { FixtureTrack } from "./fixtureTypes";
import type { DB } from "./db";
import { notFound, validation } from "./http";
import { nowIso, uuid } from "./model";

export const BULK_MAX = 20000;
const PREFIX = "bulk-";
const WORDS = ["Amber", "Harbor", "Signal", "Velvet", "Orbit", "Lantern", "Ember", "Static", "Tidal", "Quiet", "Neon", "Silver"];

// Protected streams need a licence round; every other form plays as the fixtures do.
const bases = () => catalog().tracks.filter((t) => t.mediaKey === t.key && t.form !== "cenc");

export function bulkKey(n: number): string {
  return PREFIX + String(n).padStart(5, "0");
}

function bulkTrack(n: number, pool: FixtureTrack[]): FixtureTrack {
  const base = pool[(n - 1) % pool.length];
  const key = bulkKey(n);
  const title = `${WORDS[n % WORDS.length]} ${WORDS[Math.floor(n / WORDS.length) % WORDS.length].toLowerCase()} ${key.slice(PREFIX.length)}`;
  return {
    ...base,
    key,
    uuid: stableUuid("track:" + key),
    sourceTrackId: String(90000000 + n),
    title,
    soundcloudUrl: null,
    slug: null,
    popularity: 1,
  };
}

function register(db: DB, count: number) {
  const pool = bases();
  const byUuid = catalog().byUuid;
  const now = nowIso();
  const ins = db.prepare("INSERT OR IGNORE INTO tracks (id, fixture_key, created_at, updated_at) VALUES (?, ?, ?, ?)");
  const ids: string[] = [];
  for (let n = 1; n <= count; n++) {
    const t = bulkTrack(n, pool);
    byUuid.set(t.uuid, t);
    ins.run(t.uuid, t.key, now, now);
    ids.push(t.uuid);
  }
  return ids;
}

/** Makes the account's liked list exactly `count` extra tracks, the first liked on top. */
export function setLikedCount(db: DB, email: unknown, count: unknown): number {
  if (typeof email !== "string") throw validation("email is required");
  if (!Number.isInteger(count) || (count as number) < 0 || (count as number) > BULK_MAX) {
    throw validation(`likedTracks must be 0 to ${BULK_MAX}`);
  }
  const user = db.prepare("SELECT id FROM users WHERE email = ?").get(email) as { id: string } | undefined;
  if (!user) throw notFound("No account with this email");
  const n = count as number;
  db.transaction(() => {
    const ids = register(db, n);
    db.prepare("DELETE FROM liked WHERE user_id = ?").run(user.id);
    const like = db.prepare("INSERT INTO liked (user_id, track_id, entry_id, position, created_at) VALUES (?, ?, ?, ?, ?)");
    const now = nowIso();
    ids.forEach((id, i) => like.run(user.id, id, uuid(), i, now));
  })();
  return n;
}

/** Forgets every extra track; run after the rows that point at them are gone. */
export function dropBulk(db: DB) {
  const rows = db.prepare("SELECT id FROM tracks WHERE fixture_key LIKE ?").all(PREFIX + "%") as { id: string }[];
  for (const r of rows) catalog().byUuid.delete(r.id);
  db.prepare("DELETE FROM tracks WHERE fixture_key LIKE ?").run(PREFIX + "%");
}

/** A database kept from an earlier run knows its extra tracks again. */
export function restoreBulk(db: DB) {
  const rows = db.prepare("SELECT fixture_key FROM tracks WHERE fixture_key LIKE ?").all(PREFIX + "%") as { fixture_key: string }[];
  const highest = rows.reduce((m, r) => Math.max(m, Number(r.fixture_key.slice(PREFIX.length)) || 0), 0);
  if (highest > 0) register(db, highest);
}
