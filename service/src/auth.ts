import crypto from "node:crypto";
import { ApiError, Ctx, Router, conflict, unauthorized, validation } from "./http";
import { nowIso, Service, sha256, storeUrl, UserRow, userJson, uuid } from "./model";

// --- passwords, tokens, one-time codes -------------------------------------------------

export function hashPassword(password: string): string {
  const salt = crypto.randomBytes(16);
  const key = crypto.scryptSync(password, salt, 32, { N: 16384, r: 8, p: 1 });
  return `scrypt$${salt.toString("base64")}$${key.toString("base64")}`;
}

export function checkPassword(password: string, stored: string): boolean {
  const [kind, salt, key] = stored.split("$");
  if (kind !== "scrypt" || !salt || !key) return false;
  const want = Buffer.from(key, "base64");
  const got = crypto.scryptSync(password, Buffer.from(salt, "base64"), want.length, { N: 16384, r: 8, p: 1 });
  return crypto.timingSafeEqual(want, got);
}

export const PASSWORD_RULE = "Password must be at least 8 characters and contain letters and numbers without spaces";
export function passwordOk(p: unknown): p is string {
  return typeof p === "string" && p.length >= 8 && p.length <= 128 && !/\s/.test(p) && /[A-Za-zА-Яа-яЁё]/.test(p) && /\d/.test(p);
}

const B32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
export function base32Encode(buf: Buffer): string {
  let bits = 0;
  let value = 0;
  let out = "";
  for (const b of buf) {
    value = (value << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += B32[(value >>> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += B32[(value << (5 - bits)) & 31];
  return out;
}
export function base32Decode(s: string): Buffer {
  const clean = s.replace(/[\s=-]/g, "").toUpperCase();
  let bits = 0;
  let value = 0;
  const out: number[] = [];
  for (const ch of clean) {
    const i = B32.indexOf(ch);
    if (i < 0) continue;
    value = (value << 5) | i;
    bits += 5;
    if (bits >= 8) {
      out.push((value >>> (bits - 8)) & 255);
      bits -= 8;
    }
  }
  return Buffer.from(out);
}

// RFC 6238 with SHA-1, 6 digits and 30-second steps.
export function totp(secretBase32: string, atMs = Date.now(), step = 0): string {
  const counter = Math.floor(atMs / 1000 / 30) + step;
  const msg = Buffer.alloc(8);
  msg.writeBigUInt64BE(BigInt(counter));
  const mac = crypto.createHmac("sha1", base32Decode(secretBase32)).update(msg).digest();
  const off = mac[mac.length - 1] & 15;
  const n = (mac.readUInt32BE(off) & 0x7fffffff) % 1_000_000;
  return String(n).padStart(6, "0");
}

export function totpValid(secret: string, code: unknown): boolean {
  if (typeof code !== "string" || !/^\d{6}$/.test(code.trim())) return false;
  const c = code.trim();
  return [-1, 0, 1].some((s) => {
    const a = Buffer.from(totp(secret, Date.now(), s));
    return crypto.timingSafeEqual(a, Buffer.from(c));
  });
}

const RECOVERY_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
export function newRecoveryCode(): string {
  let s = "";
  const bytes = crypto.randomBytes(20);
  for (const b of bytes) s += RECOVERY_ALPHABET[b % RECOVERY_ALPHABET.length];
  return s.match(/.{5}/g)!.join("-");
}
const normRecovery = (code: string) => code.toUpperCase().replace(/[\s-]/g, "");

export function sixDigitCode(): string {
  return String(crypto.randomInt(0, 1_000_000)).padStart(6, "0");
}

// --- sessions -----------------------------------------------------------------------------

export function newSession(svc: Service, userId: string) {
  const token = crypto.randomBytes(32).toString("base64url");
  svc.db.prepare("INSERT INTO sessions (token_hash, user_id, created_at) VALUES (?, ?, ?)").run(sha256(token), userId, nowIso());
  const user = svc.db.prepare("SELECT * FROM users WHERE id = ?").get(userId) as UserRow;
  return { token, user: userJson(svc, user) };
}

export function userFromToken(svc: Service, token: string | null): UserRow | null {
  if (!token) return null;
  const row = svc.db.prepare("SELECT u.* FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token_hash = ?").get(sha256(token));
  return (row as UserRow) || null;
}

export function requireUser(svc: Service, ctx: Ctx): UserRow {
  const token = ctx.bearer();
  if (!token) throw unauthorized("Authorization token is required");
  const user = userFromToken(svc, token);
  if (!user) throw unauthorized("Invalid or expired session");
  return user;
}

export function optionalUser(svc: Service, ctx: Ctx): UserRow | null {
  return userFromToken(svc, ctx.bearer());
}

function getUser(svc: Service, id: string): UserRow {
  return svc.db.prepare("SELECT * FROM users WHERE id = ?").get(id) as UserRow;
}

export function nextAccountNumber(svc: Service): string {
  const row = svc.db.prepare("SELECT MAX(CAST(account_number AS INTEGER)) AS n FROM users").get() as { n: number | null };
  return String(Math.max(100000, row.n || 0) + 1);
}

export function createUser(svc: Service, email: string, passwordHash: string, extra: Partial<UserRow> = {}): UserRow {
  const id = uuid();
  svc.db
    .prepare(
      `INSERT INTO users (id, email, username, display_name, account_number, password_hash, preferred_lyrics_provider,
      library_public, playlists_public, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    )
    .run(
      id,
      email,
      extra.username ?? null,
      extra.display_name ?? "",
      extra.account_number ?? nextAccountNumber(svc),
      passwordHash,
      extra.preferred_lyrics_provider ?? "auto",
      extra.library_public ?? 0,
      extra.playlists_public ?? 0,
      extra.created_at ?? nowIso(),
    );
  return getUser(svc, id);
}

const EMAIL_RE = /^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/;
const USERNAME_RE = /^[A-Za-z0-9_]{3,24}$/;
export const LYRICS_PROVIDERS = ["auto", "lrclib", "lrclib-plain", "musixmatch", "musixmatch-words", "musixmatch-plain", "genius"];

const VERIFY_TTL = 15 * 60_000;
const RESEND_WAIT = 60_000;
const CHALLENGE_TTL = 5 * 60_000;
const SETUP_TTL = 10 * 60_000;
const MAX_ATTEMPTS = 5;

function sendCode(svc: Service, to: string, kind: string, code: string) {
  const item = { to, kind, code, sentAt: nowIso() };
  svc.mail.push(item);
  svc.mailLog(item);
}

function verificationJson(v: { id: string; email: string; expires_at: number; resend_at: number }) {
  return {
    verificationId: v.id,
    email: v.email,
    expiresAt: new Date(v.expires_at).toISOString(),
    resendAvailableAt: new Date(v.resend_at).toISOString(),
  };
}

function str(v: unknown): string {
  return typeof v === "string" ? v : "";
}

// Checks a second factor of a user: an authenticator code or an unused recovery code (consumed).
function secondFactorOk(svc: Service, user: UserRow, method: unknown, code: unknown): boolean {
  if (method === "recovery") {
    const c = normRecovery(str(code));
    if (c.length !== 20) return false;
    const res = svc.db.prepare("DELETE FROM recovery_codes WHERE user_id = ? AND code_hash = ?").run(user.id, sha256(c));
    return res.changes === 1;
  }
  return !!user.totp_secret && totpValid(user.totp_secret, code);
}

function lookupImage(svc: Service, value: unknown, field: string): string | null {
  if (value === null) return null;
  if (typeof value !== "string") throw validation(`Invalid ${field}`);
  const v = value.trim();
  if (!v) return null;
  let url: URL;
  try {
    url = new URL(v);
  } catch {
    throw validation(`Invalid ${field}`);
  }
  if (url.protocol !== "https:") throw validation(`Invalid ${field}`);
  return storeUrl(svc, url.toString());
}

function position(v: unknown, fallback: number): number {
  if (v === undefined) return fallback;
  const n = Number(v);
  if (!Number.isFinite(n) || n < 0 || n > 1) throw validation("Image dimensions are invalid");
  return n;
}

export function deleteUserData(svc: Service, userId: string) {
  svc.db.prepare("DELETE FROM users WHERE id = ?").run(userId);
}

export function authRoutes(r: Router, svc: Service, uploadImage: (ctx: Ctx, user: UserRow, kind: string) => Promise<string>) {
  const db = svc.db;

  r.on("POST", "/auth/register", async (ctx) => {
    const b = await ctx.json();
    const email = str(b.email).trim().toLowerCase();
    if (!EMAIL_RE.test(email) || email.length > 254) throw validation("Email is invalid");
    if (!passwordOk(b.password)) throw validation(PASSWORD_RULE);
    if (db.prepare("SELECT 1 FROM users WHERE email = ?").get(email)) throw conflict("Email is already registered");
    const code = sixDigitCode();
    const now = Date.now();
    const v = { id: uuid(), email, expires_at: now + VERIFY_TTL, resend_at: now + RESEND_WAIT };
    db.prepare("DELETE FROM verifications WHERE email = ?").run(email);
    db.prepare("INSERT INTO verifications (id, email, password_hash, code_hash, expires_at, resend_at) VALUES (?, ?, ?, ?, ?, ?)").run(
      v.id,
      email,
      hashPassword(b.password),
      sha256(v.id + code),
      v.expires_at,
      v.resend_at,
    );
    sendCode(svc, email, "verify-email", code);
    ctx.json200(verificationJson(v), 201);
  });

  r.on("POST", "/auth/verify-email", async (ctx) => {
    const b = await ctx.json();
    const v = db.prepare("SELECT * FROM verifications WHERE id = ?").get(str(b.verificationId)) as any;
    if (!v) throw validation("Verification code is invalid or expired");
    if (v.expires_at <= Date.now()) throw validation("Verification code is expired");
    if (v.attempts >= MAX_ATTEMPTS) throw new ApiError(429, "RATE_LIMITED", "Too many verification attempts. Request a new code");
    const code = str(b.code).trim();
    if (sha256(v.id + code) !== v.code_hash) {
      db.prepare("UPDATE verifications SET attempts = attempts + 1 WHERE id = ?").run(v.id);
      throw validation("Verification code is invalid or expired");
    }
    db.prepare("DELETE FROM verifications WHERE id = ?").run(v.id);
    if (db.prepare("SELECT 1 FROM users WHERE email = ?").get(v.email)) throw conflict("Email is already registered");
    const user = createUser(svc, v.email, v.password_hash);
    ctx.json200(newSession(svc, user.id));
  });

  r.on("POST", "/auth/resend-verification-code", async (ctx) => {
    const b = await ctx.json();
    const v = db.prepare("SELECT * FROM verifications WHERE id = ?").get(str(b.verificationId)) as any;
    if (!v) throw validation("Verification code is invalid or expired");
    if (Date.now() < v.resend_at || v.resends >= MAX_ATTEMPTS) {
      throw new ApiError(429, "RATE_LIMITED", "Too many verification code resend attempts");
    }
    const code = sixDigitCode();
    const now = Date.now();
    const next = { id: v.id, email: v.email, expires_at: now + VERIFY_TTL, resend_at: now + RESEND_WAIT };
    db.prepare(
      "UPDATE verifications SET code_hash = ?, expires_at = ?, resend_at = ?, attempts = 0, resends = resends + 1 WHERE id = ?",
    ).run(sha256(v.id + code), next.expires_at, next.resend_at, v.id);
    sendCode(svc, v.email, "verify-email", code);
    ctx.json200(verificationJson(next));
  });

  r.on("POST", "/auth/login", async (ctx) => {
    const b = await ctx.json();
    const login = str(b.login).trim();
    const user = db.prepare("SELECT * FROM users WHERE email = ? OR username = ?").get(login, login) as UserRow | undefined;
    if (!user || !checkPassword(str(b.password), user.password_hash)) throw unauthorized("Invalid login or password");
    if (user.two_factor_enabled) {
      const id = uuid();
      const expires = Date.now() + CHALLENGE_TTL;
      db.prepare("INSERT INTO login_challenges (id, user_id, expires_at) VALUES (?, ?, ?)").run(id, user.id, expires);
      return ctx.json200({ requiresTwoFactor: true, challengeId: id, expiresAt: new Date(expires).toISOString() });
    }
    ctx.json200(newSession(svc, user.id));
  });

  r.on("POST", "/auth/login/2fa", async (ctx) => {
    const b = await ctx.json();
    const ch = db.prepare("SELECT * FROM login_challenges WHERE id = ?").get(str(b.challengeId)) as any;
    if (!ch || ch.expires_at <= Date.now()) throw unauthorized("Two-factor confirmation is invalid or expired");
    if (ch.attempts >= MAX_ATTEMPTS) {
      throw new ApiError(429, "RATE_LIMITED", "Too many two-factor authentication attempts. Try again in a few minutes");
    }
    const user = getUser(svc, ch.user_id);
    if (!secondFactorOk(svc, user, b.method, b.code)) {
      db.prepare("UPDATE login_challenges SET attempts = attempts + 1 WHERE id = ?").run(ch.id);
      throw unauthorized("Invalid two-factor authentication code");
    }
    db.prepare("DELETE FROM login_challenges WHERE id = ?").run(ch.id);
    ctx.json200(newSession(svc, user.id));
  });

  r.on("POST", "/auth/2fa/setup", async (ctx) => {
    const user = requireUser(svc, ctx);
    const b = await ctx.json();
    if (!checkPassword(str(b.currentPassword), user.password_hash)) throw validation("Current password is incorrect");
    if (user.two_factor_enabled) throw conflict("Two-factor authentication is already enabled");
    const secret = base32Encode(crypto.randomBytes(20));
    const id = uuid();
    const expires = Date.now() + SETUP_TTL;
    db.prepare("DELETE FROM twofa_setups WHERE user_id = ?").run(user.id);
    db.prepare("INSERT INTO twofa_setups (id, user_id, secret, expires_at) VALUES (?, ?, ?, ?)").run(id, user.id, secret, expires);
    const label = encodeURIComponent(`ZVK:${user.email}`);
    ctx.json200({
      setupId: id,
      manualEntryKey: secret.match(/.{1,4}/g)!.join(" "),
      otpauthUri: `otpauth://totp/${label}?secret=${secret}&issuer=ZVK&algorithm=SHA1&digits=6&period=30`,
      expiresAt: new Date(expires).toISOString(),
    });
  });

  r.on("POST", "/auth/2fa/confirm", async (ctx) => {
    const user = requireUser(svc, ctx);
    const b = await ctx.json();
    const s = db.prepare("SELECT * FROM twofa_setups WHERE id = ? AND user_id = ?").get(str(b.setupId), user.id) as any;
    if (!s || s.expires_at <= Date.now()) throw validation("Two-factor setup has expired. Start again");
    if (s.attempts >= MAX_ATTEMPTS) {
      db.prepare("DELETE FROM twofa_setups WHERE id = ?").run(s.id);
      throw new ApiError(429, "RATE_LIMITED", "Too many invalid codes. Start setup again");
    }
    if (!totpValid(s.secret, b.code)) {
      db.prepare("UPDATE twofa_setups SET attempts = attempts + 1 WHERE id = ?").run(s.id);
      throw validation("Invalid authentication code");
    }
    const codes = Array.from({ length: 8 }, newRecoveryCode);
    db.transaction(() => {
      db.prepare("DELETE FROM twofa_setups WHERE id = ?").run(s.id);
      db.prepare("UPDATE users SET totp_secret = ?, two_factor_enabled = 1 WHERE id = ?").run(s.secret, user.id);
      db.prepare("DELETE FROM recovery_codes WHERE user_id = ?").run(user.id);
      const ins = db.prepare("INSERT INTO recovery_codes (user_id, code_hash) VALUES (?, ?)");
      for (const c of codes) ins.run(user.id, sha256(normRecovery(c)));
    })();
    ctx.json200({ user: userJson(svc, getUser(svc, user.id)), recoveryCodes: codes });
  });

  r.on("POST", "/auth/2fa/disable", async (ctx) => {
    const user = requireUser(svc, ctx);
    const b = await ctx.json();
    if (!checkPassword(str(b.currentPassword), user.password_hash)) throw validation("Current password is incorrect");
    if (!user.two_factor_enabled) return ctx.noContent();
    if (!secondFactorOk(svc, user, b.method, b.code)) throw validation("Invalid two-factor authentication code");
    db.prepare("UPDATE users SET totp_secret = NULL, two_factor_enabled = 0 WHERE id = ?").run(user.id);
    db.prepare("DELETE FROM recovery_codes WHERE user_id = ?").run(user.id);
    ctx.noContent();
  });

  r.on("GET", "/auth/me", (ctx) => {
    const user = requireUser(svc, ctx);
    ctx.json200({ user: userJson(svc, user) });
  });

  r.on("PATCH", "/auth/me", async (ctx) => {
    const user = requireUser(svc, ctx);
    const b = await ctx.json();
    const sets: Record<string, unknown> = {};
    if ("displayName" in b) {
      const name = str(b.displayName).trim();
      if (!name || name.length > 80) throw validation("Display name must be 1 to 80 characters");
      sets.display_name = name;
    }
    if ("username" in b) {
      const name = str(b.username).trim();
      if (!USERNAME_RE.test(name)) throw validation("Username must be 3 to 24 Latin letters, digits or underscores");
      const other = db.prepare("SELECT id FROM users WHERE username = ?").get(name) as { id: string } | undefined;
      if (other && other.id !== user.id) throw conflict("Username is already taken");
      sets.username = name;
    }
    if ("preferredLyricsProvider" in b) {
      if (!LYRICS_PROVIDERS.includes(b.preferredLyricsProvider)) throw validation("Unknown lyrics provider");
      sets.preferred_lyrics_provider = b.preferredLyricsProvider;
    }
    if ("avatarUrl" in b) sets.avatar_url = lookupImage(svc, b.avatarUrl, "avatarUrl");
    if ("bannerUrl" in b) sets.banner_url = lookupImage(svc, b.bannerUrl, "bannerUrl");
    if ("bannerPositionX" in b) sets.banner_x = position(b.bannerPositionX, 0.5);
    if ("bannerPositionY" in b) sets.banner_y = position(b.bannerPositionY, 0.5);
    if ("newPassword" in b || "currentPassword" in b) {
      if (!checkPassword(str(b.currentPassword), user.password_hash)) throw validation("Current password is incorrect");
      if (!passwordOk(b.newPassword)) throw validation(PASSWORD_RULE);
      sets.password_hash = hashPassword(b.newPassword);
      // Other devices must sign in again with the new password.
      const token = ctx.bearer()!;
      db.prepare("DELETE FROM sessions WHERE user_id = ? AND token_hash != ?").run(user.id, sha256(token));
    }
    const keys = Object.keys(sets);
    if (keys.length) {
      db.prepare(`UPDATE users SET ${keys.map((k) => `${k} = ?`).join(", ")} WHERE id = ?`).run(...keys.map((k) => sets[k]), user.id);
    }
    ctx.json200({ user: userJson(svc, getUser(svc, user.id)) });
  });

  r.on("POST", "/auth/me/avatar", async (ctx) => {
    const user = requireUser(svc, ctx);
    const url = await uploadImage(ctx, user, "avatars");
    db.prepare("UPDATE users SET avatar_url = ? WHERE id = ?").run(url, user.id);
    ctx.json200({ user: userJson(svc, getUser(svc, user.id)) });
  });

  r.on("POST", "/auth/me/banner", async (ctx) => {
    const user = requireUser(svc, ctx);
    const b = await ctx.json();
    const x = position(b.bannerPositionX, 0.5);
    const y = position(b.bannerPositionY, 0.5);
    const url = await uploadImage(ctx, user, "banners");
    db.prepare("UPDATE users SET banner_url = ?, banner_x = ?, banner_y = ? WHERE id = ?").run(url, x, y, user.id);
    ctx.json200({ user: userJson(svc, getUser(svc, user.id)) });
  });

  r.on("POST", "/auth/logout", (ctx) => {
    const token = ctx.bearer();
    if (token) db.prepare("DELETE FROM sessions WHERE token_hash = ?").run(sha256(token));
    ctx.noContent();
  });

  r.on("DELETE", "/auth/me", async (ctx) => {
    const user = requireUser(svc, ctx);
    const b = await ctx.json();
    const ok =
      checkPassword(str(b.currentPassword), user.password_hash) &&
      (!user.two_factor_enabled || secondFactorOk(svc, user, b.method, b.code));
    if (!ok) throw validation("Account deletion confirmation is invalid");
    deleteUserData(svc, user.id);
    ctx.noContent();
  });

  r.on("GET", "/auth/me/privacy", (ctx) => {
    const user = requireUser(svc, ctx);
    ctx.json200({ libraryPublic: !!user.library_public, playlistsPublic: !!user.playlists_public });
  });

  r.on("PATCH", "/auth/me/privacy", async (ctx) => {
    const user = requireUser(svc, ctx);
    const b = await ctx.json();
    for (const k of ["libraryPublic", "playlistsPublic"]) {
      if (k in b && typeof b[k] !== "boolean") throw validation(`${k} must be a boolean`);
    }
    const lib = "libraryPublic" in b ? (b.libraryPublic ? 1 : 0) : user.library_public;
    const pl = "playlistsPublic" in b ? (b.playlistsPublic ? 1 : 0) : user.playlists_public;
    db.prepare("UPDATE users SET library_public = ?, playlists_public = ? WHERE id = ?").run(lib, pl, user.id);
    ctx.json200({ libraryPublic: !!lib, playlistsPublic: !!pl });
  });
}
