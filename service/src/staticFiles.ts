// Files served outside the API: catalog media (optionally behind signed links),
// listeners' uploads, update packages, service streams and the built web interface.
import fs from "node:fs";
import path from "node:path";
import { serviceStream } from "./catalogApi";
import { ApiError, Ctx, MIME, notFound } from "./http";
import { checkSignedMedia, Service } from "./model";

const SAFE_SEGMENT = /^[A-Za-z0-9_][A-Za-z0-9._-]*$/;

// Joins checked segments below a root; anything else is not found.
function safeJoin(root: string, segments: string[]): string {
  if (!segments.length || segments.some((s) => !SAFE_SEGMENT.test(s))) throw notFound();
  return path.join(root, ...segments);
}

function mimeOf(file: string): string {
  return MIME[path.extname(file).toLowerCase()] || "application/octet-stream";
}

export async function serveFiles(ctx: Ctx, svc: Service) {
  if (ctx.method !== "GET" && ctx.method !== "HEAD") throw new ApiError(405, "BAD_REQUEST", "Bad request");
  const segs = ctx.path.split("/").filter(Boolean);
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
    if (svc.release.trickle) return trickleFile(ctx, svc.release.file, svc.release.trickle);
    return ctx.sendFile(svc.release.file, "application/octet-stream");
  }
  if (segs[0] === "tracks" && segs.length === 3 && ["stream", "stream.m3u8", "hls"].includes(segs[2])) {
    return serviceStream(svc, ctx, segs[1], segs[2]);
  }
  return webInterface(ctx, svc, segs);
}

// A file sent a few bytes at a time, by a server that never gives up on it.
function trickleFile(ctx: Ctx, file: string, { bytes, everyMs }: { bytes: number; everyMs: number }) {
  const data = fs.readFileSync(file);
  ctx.status = 200;
  ctx.res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": data.length });
  let at = 0;
  const timer = setInterval(() => {
    ctx.res.write(data.subarray(at, at + bytes));
    at += bytes;
    if (at >= data.length) {
      clearInterval(timer);
      ctx.res.end();
    }
  }, everyMs);
  ctx.res.on("close", () => clearInterval(timer));
}

function webInterface(ctx: Ctx, svc: Service, segs: string[]) {
  const dist = svc.paths.webDist;
  const index = path.join(dist, "index.html");
  if (!fs.existsSync(index)) {
    return ctx.send(
      200,
      "ZVK service stand-in is running. The web interface is not built (npm --prefix web run build).\n",
      "text/plain; charset=utf-8",
    );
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
