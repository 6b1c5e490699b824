import Database from "better-sqlite3";
import fs from "node:fs";
import path from "node:path";
import { catalog } from "./catalog";

export type DB = Database.Database;

const SCHEMA = `
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  username TEXT UNIQUE COLLATE NOCASE,
  display_name TEXT NOT NULL DEFAULT '',
  account_number TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  avatar_url TEXT,
  banner_url TEXT,
  banner_x REAL NOT NULL DEFAULT 0.5,
  banner_y REAL NOT NULL DEFAULT 0.5,
  totp_secret TEXT,
  two_factor_enabled INTEGER NOT NULL DEFAULT 0,
  preferred_lyrics_provider TEXT NOT NULL DEFAULT 'auto',
  library_public INTEGER NOT NULL DEFAULT 0,
  playlists_public INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS verifications (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  code_hash TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  resend_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  resends INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS login_challenges (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS twofa_setups (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  secret TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS recovery_codes (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  code_hash TEXT NOT NULL,
  PRIMARY KEY (user_id, code_hash)
);
CREATE TABLE IF NOT EXISTS tracks (
  id TEXT PRIMARY KEY,
  fixture_key TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  last_used_at TEXT
);
CREATE TABLE IF NOT EXISTS liked (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  track_id TEXT NOT NULL REFERENCES tracks(id),
  entry_id TEXT NOT NULL UNIQUE,
  position INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY (user_id, track_id)
);
CREATE TABLE IF NOT EXISTS library_txt (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  artist TEXT NOT NULL,
  title TEXT NOT NULL,
  resolved_track_id TEXT,
  artwork_url TEXT,
  position INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS playlists (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  artwork_url TEXT,
  source_provider TEXT NOT NULL DEFAULT 'manual',
  source_collection_id TEXT,
  source_collection_type TEXT,
  source_collection_url TEXT,
  source_author TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS playlist_tracks (
  entry_id TEXT PRIMARY KEY,
  playlist_id TEXT NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
  track_id TEXT NOT NULL REFERENCES tracks(id),
  position INTEGER NOT NULL,
  artist TEXT,
  title TEXT,
  added_at TEXT NOT NULL,
  UNIQUE (playlist_id, track_id)
);
CREATE TABLE IF NOT EXISTS playlist_txt (
  id TEXT PRIMARY KEY,
  playlist_id TEXT NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
  artist TEXT NOT NULL,
  title TEXT NOT NULL,
  resolved_track_id TEXT,
  artwork_url TEXT,
  position INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS listening_events (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  playback_id TEXT NOT NULL,
  track_id TEXT NOT NULL,
  type TEXT NOT NULL,
  source TEXT NOT NULL,
  occurred_at INTEGER NOT NULL,
  timezone_offset INTEGER NOT NULL,
  position_ms INTEGER NOT NULL,
  duration_ms INTEGER,
  played_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS listening_by_user ON listening_events(user_id, occurred_at);
CREATE TABLE IF NOT EXISTS shares (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  track_id TEXT NOT NULL REFERENCES tracks(id),
  created_at TEXT NOT NULL,
  UNIQUE (user_id, track_id)
);
CREATE TABLE IF NOT EXISTS uploads (
  file TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  bytes INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
`;

export function openDb(file: string): DB {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const db = new Database(file);
  db.pragma("journal_mode = WAL");
  db.pragma("foreign_keys = ON");
  db.exec(SCHEMA);
  syncCatalog(db);
  return db;
}

// Every fixture track is a service track with a stable UUID.
export function syncCatalog(db: DB) {
  const now = new Date("2024-01-01T00:00:00.000Z").toISOString();
  const ins = db.prepare("INSERT OR IGNORE INTO tracks (id, fixture_key, created_at, updated_at) VALUES (?, ?, ?, ?)");
  db.transaction(() => {
    for (const t of catalog().tracks) ins.run(t.uuid, t.key, now, now);
  })();
}

export function wipe(db: DB) {
  db.transaction(() => {
    for (const table of [
      "listening_events",
      "shares",
      "uploads",
      "playlist_txt",
      "playlist_tracks",
      "playlists",
      "library_txt",
      "liked",
      "recovery_codes",
      "twofa_setups",
      "login_challenges",
      "verifications",
      "sessions",
      "users",
    ]) {
      db.prepare(`DELETE FROM ${table}`).run();
    }
    db.prepare("UPDATE tracks SET last_used_at = NULL").run();
  })();
}
