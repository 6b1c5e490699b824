// The HTTPS server: one origin with the web interface at "/", the API under "/api",
// media and uploads with byte ranges, and the test-mode controls under "/__test".
import crypto from "node:crypto";
import fs from "node:fs";
import https from "node:https";
import type { AddressInfo } from "node:net";
import path from "node:path";
import { authRoutes } from "./auth";
import { catalogRoutes, serviceStream } from "./catalogApi";
import type { Paths } from "./config";
import { openDb, wipe } from "./db";
import { ApiError, Ctx, Fault, MIME, Router, notFound, validation } from "./http";
import { libraryRoutes } from "./library";
import { checkSignedMedia, MailItem, Release, Service } from "./model";
import { seed } from "./seed";
import { makeUploader, socialRoutes } from "./social";
import type { TlsFiles } from "./tls";
import { totp } from "./auth";

export interface StartOptions {
  paths: Paths;
  tls: TlsFiles;
  port: number;
  testMode: boolean;
  demo: { login: string; password: string };
  log?: (line: string) => void;
}

export interface Running {
  svc: Service;
  server: https.Server;
  port: number;
  close(): Promise<void>;
}

const BODY_LIMIT = 16 * 1024 * 1024;
const SAFE_SEGMENT = /^[A-Za-z0-9_][A-Za-z0-9._-]*$/;

function allowedOrigin(origin: string, own: string): boolean {
  if (origin === "zvk-app://localhost" || origin === own) return true;
  return /^http:\/\/(127\.0\.0\.1|localhost)(:\d{1,5})?$/.test(origin) || /^https:\/\/(127\.0\.0\.1|localhost)(:\d{1,5})?$/.test(origin);
}

// Joins checked segments below a root; anything else is not found.
function safeJoin(root: string, segments: string[]): string {
  if (!segments.length || segments.some((s) => !SAFE_SEGMENT.test(s))) throw notFound();
  return path.join(root, ...segments);
}

function mimeOf(file: string): string {
  return MIME[path.extname(file).toLowerCase()] || "application/octet-stream";
}

export async function startService(opts: StartOptions): Promise<Running> {
  const log = opts.log || (() => {});
  const db = openDb(opts.paths.db);
  const svc: Service = {
    db,
    paths: opts.paths,
    origin: "",
    testMode: opts.testMode,
    demo: opts.demo,
    linkSecret: crypto.randomBytes(32),
    mail: [],
    faults: [],
    requests: [],
    release: null,
    linkTtlSeconds: 3600,
    mailLog: (m: MailItem) => {
      fs.mkdirSync(opts.paths.home, { recursive: true });
      fs.appendFileSync(path.join(opts.paths.home, "mail.log"), `${m.sentAt} to=${m.to} ${m.kind} code=${m.code}\n`, { mode: 0o600 });
      log(`mail: ${m.kind} code for ${m.to} written to ${path.join(opts.paths.home, "mail.log")}`);
    },
  };
  seed(svc);

  const api = new Router();
  const uploader = makeUploader(svc);
  authRoutes(api, svc, uploader);
  libraryRoutes(api, svc);
  catalogRoutes(api, svc);
  socialRoutes(api, svc, uploader);

  const hanging = new Set<import("node:net").Socket>();
  let seq = 0;

  const server = https.createServer({
    key: fs.readFileSync(opts.tls.key),
    cert: fs.readFileSync(opts.tls.cert),
  });

  server.on("request", (req, res) => {
    const ctx = new Ctx(req, res, svc.origin, BODY_LIMIT);
    handle(ctx).catch((e) => {
      if (e instanceof ApiError) return ctx.error(e);
      log(`error: ${ctx.method} ${ctx.path}: ${(e as Error)?.stack || e}`);
      ctx.error(new ApiError(500, "INTERNAL_ERROR", "Internal server error"));
    });
  });

  async function handle(ctx: Ctx) {
    const p = ctx.path;
    const isTest = p.startsWith("/__test/");
    if (!isTest) {
      const item = {
        seq: ++seq,
        at: new Date().toISOString(),
        method: ctx.method,
        path: p,
        query: ctx.url.search,
        authorization: ctx.header("authorization") ?? null,
        range: ctx.header("range") ?? null,
        origin: ctx.header("origin") ?? null,
      };
      if (svc.testMode) {
        svc.requests.push(item);
        if (svc.requests.length > 5000) svc.requests.splice(0, svc.requests.length - 5000);
        ctx.res.on("finish", () => ((item as { status?: number }).status = ctx.status));
      }
    }
    const origin = ctx.header("origin");
    const open = p.startsWith("/media/") || p.startsWith("/uploads/") || p.startsWith("/profile-media/") || p.startsWith("/tracks/");
    if (origin && allowedOrigin(origin, svc.origin)) {
      ctx.setHeader("Access-Control-Allow-Origin", origin);
      ctx.setHeader("Vary", "Origin");
    } else if (open) {
      ctx.setHeader("Access-Control-Allow-Origin", "*");
    }
    ctx.setHeader("Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges, Content-Type");
    if (ctx.method === "OPTIONS") {
      ctx.setHeader("Access-Control-Allow-Methods", "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
      ctx.setHeader("Access-Control-Allow-Headers", "Authorization, Content-Type, Accept, Range");
      ctx.setHeader("Access-Control-Max-Age", "600");
      return ctx.noContent();
    }

    if (!isTest && svc.testMode) {
      const fault = takeFault(ctx);
      if (fault) {
        if (fault.delayMs) await new Promise((r) => setTimeout(r, Math.min(fault.delayMs!, 120_000)));
        if (fault.hang) {
          hanging.add(ctx.req.socket);
          ctx.req.socket.on("close", () => hanging.delete(ctx.req.socket));
          return;
        }
        if (fault.drop) return void ctx.req.socket.destroy();
        if (fault.status) {
          if (fault.body !== undefined) return ctx.send(fault.status, fault.body, fault.contentType || "text/plain; charset=utf-8");
          return ctx.error(new ApiError(fault.status, fault.code || "HTTP_ERROR", fault.message || "Injected failure"));
        }
        ctx.fault = fault; // short body and content type apply to the real answer
      }
    }

    if (isTest) {
      if (!svc.testMode) throw notFound();
      return testRoutes(ctx);
    }
    if (p === "/api" || p.startsWith("/api/")) {
      const m = api.match(ctx.method, p.slice(4) || "/");
      if (m === null) throw notFound();
      if (m === "method") throw new ApiError(405, "BAD_REQUEST", "Bad request");
      ctx.params = m.params;
      ctx.setHeader("Cache-Control", "no-store");
      return m.handler(ctx);
    }
    if (ctx.method !== "GET" && ctx.method !== "HEAD") throw new ApiError(405, "BAD_REQUEST", "Bad request");
    const segs = p.split("/").filter(Boolean);
    if (segs[0] === "media") {
      const rel = segs.slice(1).join("/");
      const exp = ctx.query("exp");
      const sig = ctx.query("sig");
      if ((exp || sig) && !checkSignedMedia(svc, rel, exp || "", sig || "")) {
        throw new ApiError(403, "UNAUTHORIZED", "Invalid or expired session");
      }
      const file = safeJoin(svc.paths.media, segs.slice(1));
      return ctx.sendFile(file, mimeOf(file), { "Cache-Control": "public, max-age=3600" });
    }
    if (segs[0] === "uploads" && segs.length === 3 && ["avatars", "banners", "images"].includes(segs[1])) {
      const file = safeJoin(svc.paths.uploads, segs.slice(1));
      // Listeners' own files: never let a browser guess another type.
      return ctx.sendFile(file, mimeOf(file), { "Cache-Control": "public, max-age=86400", "X-Content-Type-Options": "nosniff" });
    }
    if (segs[0] === "profile-media" && segs.length === 2) {
      const file = safeJoin(path.join(svc.paths.uploads, "banners"), segs.slice(1));
      return ctx.sendFile(file, mimeOf(file), { "X-Content-Type-Options": "nosniff" });
    }
    if (segs[0] === "downloads" && segs.length === 2 && svc.release && segs[1] === svc.release.name) {
      return ctx.sendFile(svc.release.file, "application/octet-stream");
    }
    if (segs[0] === "tracks" && segs.length === 3 && ["stream", "stream.m3u8", "hls"].includes(segs[2])) {
      return serviceStream(svc, ctx, segs[1], segs[2]);
    }
    return webInterface(ctx, segs);
  }

  function webInterface(ctx: Ctx, segs: string[]) {
    const dist = svc.paths.webDist;
    const index = path.join(dist, "index.html");
    if (!fs.existsSync(index)) {
      return ctx.send(200, "ZVK service stand-in is running. The web interface is not built (npm --prefix web run build).\n",
        "text/plain; charset=utf-8");
    }
    if (segs.length && segs.every((s) => SAFE_SEGMENT.test(s))) {
      const file = path.join(dist, ...segs);
      if (fs.existsSync(file) && fs.statSync(file).isFile()) {
        const cache = segs[0] === "assets" ? "public, max-age=31536000, immutable" : "no-cache";
        return ctx.sendFile(file, mimeOf(file), { "Cache-Control": cache });
      }
      // A missing asset is a 404; page paths fall back to the single page.
      if (segs[0] === "assets") throw notFound();
    }
    ctx.sendFile(index, MIME[".html"], { "Cache-Control": "no-cache" });
  }

  function takeFault(ctx: Ctx): Fault | null {
    for (let i = 0; i < svc.faults.length; i++) {
      const f = svc.faults[i];
      const hit = f.path.endsWith("*") ? ctx.path.startsWith(f.path.slice(0, -1)) : ctx.path === f.path;
      if (!hit || (f.method && f.method.toUpperCase() !== ctx.method)) continue;
      if (f.times !== undefined) {
        f.times -= 1;
        if (f.times <= 0) svc.faults.splice(i, 1);
      }
      return f;
    }
    return null;
  }

  async function testRoutes(ctx: Ctx) {
    const p = ctx.path;
    const m = ctx.method;
    if (p === "/__test/faults" && m === "POST") {
      const b = await ctx.json();
      const rules = Array.isArray(b.rules) ? b.rules : [b];
      for (const r of rules) {
        if (!r || typeof r.path !== "string" || !r.path.startsWith("/")) throw validation("Each fault needs a path");
        svc.faults.push({ ...r });
      }
      return ctx.json200(svc.faults);
    }
    if (p === "/__test/faults" && m === "GET") return ctx.json200(svc.faults);
    if (p === "/__test/faults" && m === "DELETE") {
      svc.faults = [];
      return ctx.noContent();
    }
    if (p === "/__test/requests" && m === "GET") {
      const since = Number(ctx.query("since") || 0);
      const prefix = ctx.query("path");
      return ctx.json200(svc.requests.filter((r) => r.seq > since && (!prefix || r.path.startsWith(prefix))));
    }
    if (p === "/__test/requests" && m === "DELETE") {
      svc.requests = [];
      return ctx.noContent();
    }
    if (p === "/__test/mail" && m === "GET") {
      const to = (ctx.query("to") || "").toLowerCase();
      return ctx.json200(svc.mail.filter((x) => !to || x.to === to));
    }
    if (p === "/__test/totp" && m === "GET") {
      const email = ctx.query("email") || "";
      const u = db.prepare("SELECT totp_secret FROM users WHERE email = ?").get(email) as { totp_secret: string | null } | undefined;
      if (!u?.totp_secret) throw notFound();
      return ctx.json200({ code: totp(u.totp_secret) });
    }
    if (p === "/__test/config" && m === "POST") {
      const b = await ctx.json();
      if ("linkTtlSeconds" in b) {
        const n = Number(b.linkTtlSeconds);
        if (!Number.isInteger(n) || n < 1 || n > 86400) throw validation("linkTtlSeconds must be 1 to 86400");
        svc.linkTtlSeconds = n;
      }
      return ctx.json200({ linkTtlSeconds: svc.linkTtlSeconds });
    }
    if (p === "/__test/sessions/expire" && m === "POST") {
      const b = await ctx.json();
      const email = typeof b.email === "string" ? b.email : null;
      const res = email
        ? db.prepare("DELETE FROM sessions WHERE user_id IN (SELECT id FROM users WHERE email = ?)").run(email)
        : db.prepare("DELETE FROM sessions").run();
      return ctx.json200({ expired: res.changes });
    }
    if (p === "/__test/reset" && m === "POST") {
      wipe(db);
      fs.rmSync(svc.paths.uploads, { recursive: true, force: true });
      svc.faults = [];
      svc.requests = [];
      svc.mail = [];
      svc.release = null;
      svc.linkTtlSeconds = 3600;
      seed(svc);
      for (const s of hanging) s.destroy();
      return ctx.noContent();
    }
    if (p === "/__test/update" && m === "POST") {
      const b = await ctx.json();
      if (typeof b.version !== "string" || typeof b.packagePath !== "string" || typeof b.signaturePath !== "string") {
        throw validation("version, packagePath and signaturePath are required");
      }
      const file = path.resolve(b.packagePath);
      if (!fs.existsSync(file)) throw validation("package not found");
      const rel: Release = {
        version: b.version,
        notes: typeof b.notes === "string" ? b.notes : "",
        pubDate: typeof b.pubDate === "string" ? b.pubDate : new Date().toISOString(),
        file,
        name: path.basename(file).replace(/[^A-Za-z0-9._-]/g, "_"),
        signature: fs.readFileSync(path.resolve(b.signaturePath), "utf8"),
      };
      svc.release = rel;
      return ctx.json200({ version: rel.version, url: `${svc.origin}/downloads/${rel.name}` });
    }
    if (p === "/__test/update" && m === "DELETE") {
      svc.release = null;
      return ctx.noContent();
    }
    throw notFound();
  }

  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(opts.port, "127.0.0.1", () => resolve());
  });
  const port = (server.address() as AddressInfo).port;
  svc.origin = `https://127.0.0.1:${port}`;

  return {
    svc,
    server,
    port,
    close: () =>
      new Promise<void>((resolve) => {
        for (const s of hanging) s.destroy();
        server.close(() => {
          db.close();
          resolve();
        });
        server.closeAllConnections();
      }),
  };
}
