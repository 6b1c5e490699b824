// Cross-origin rules: the shell's own origin, this service's origin and loopback
// pages may call the API; media and public files are open to any page.
import type { Ctx } from "./http";

function allowedOrigin(origin: string, own: string): boolean {
  if (origin === "zvk-app://localhost" || origin === own) return true;
  return /^http:\/\/(127\.0\.0\.1|localhost)(:\d{1,5})?$/.test(origin) || /^https:\/\/(127\.0\.0\.1|localhost)(:\d{1,5})?$/.test(origin);
}

const OPEN_PREFIXES = ["/media/", "/uploads/", "/profile-media/", "/tracks/"];

// Sets the CORS headers of an answer. True when the request was a preflight,
// which is then answered already.
export function applyCors(ctx: Ctx, ownOrigin: string): boolean {
  const origin = ctx.header("origin");
  const open = OPEN_PREFIXES.some((prefix) => ctx.path.startsWith(prefix));
  if (origin && allowedOrigin(origin, ownOrigin)) {
    ctx.setHeader("Access-Control-Allow-Origin", origin);
    ctx.setHeader("Vary", "Origin");
  } else if (open) {
    ctx.setHeader("Access-Control-Allow-Origin", "*");
  }
  ctx.setHeader("Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges, Content-Type");
  if (ctx.method !== "OPTIONS") return false;
  ctx.setHeader("Access-Control-Allow-Methods", "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
  ctx.setHeader("Access-Control-Allow-Headers", "Authorization, Content-Type, Accept, Range");
  ctx.setHeader("Access-Control-Max-Age", "600");
  ctx.noContent();
  return true;
}
