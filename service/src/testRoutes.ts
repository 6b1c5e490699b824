// Test mode: the controls under "/__test" that tests use to inject faults, read
// the request log and mail, reset the data and publish an update.
import fs from "node:fs";
import path from "node:path";
import { totp } from "./auth";
import { dropBulk, setLikedCount } from "./bulkLibrary";
import { wipe } from "./db";
import type { FaultInjector } from "./faults";
import { Ctx, notFound, validation } from "./http";
import type { Release, Service } from "./model";
import { seed } from "./seed";

export async function testRoutes(ctx: Ctx, svc: Service, faults: FaultInjector) {
  const db = svc.db;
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
    dropBulk(db);
    fs.rmSync(svc.paths.uploads, { recursive: true, force: true });
    svc.faults = [];
    svc.requests = [];
    svc.mail = [];
    svc.release = null;
    svc.linkTtlSeconds = 3600;
    seed(svc);
    faults.closeHanging();
    return ctx.noContent();
  }
  if (p === "/__test/library" && m === "POST") {
    const b = await ctx.json();
    return ctx.json200({ likedTracks: setLikedCount(db, b.email, b.likedTracks) });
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
      size: b.size === null ? null : typeof b.size === "number" ? b.size : fs.statSync(file).size,
      everyVersion: b.everyVersion === true,
      padding: typeof b.padding === "number" ? b.padding : 0,
      trickle:
        b.trickle && typeof b.trickle.bytes === "number" && typeof b.trickle.everyMs === "number"
          ? { bytes: b.trickle.bytes, everyMs: b.trickle.everyMs }
          : null,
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
