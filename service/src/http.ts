import fs from "node:fs";
import type { IncomingMessage, ServerResponse } from "node:http";
import { pipeline } from "node:stream";

export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly extra?: Record<string, unknown>,
  ) {
    super(message);
  }
}

export const badRequest = (message = "Bad request") => new ApiError(400, "BAD_REQUEST", message);
export const validation = (message: string) => new ApiError(400, "VALIDATION_ERROR", message);
export const notFound = (message = "Resource not found") => new ApiError(404, "NOT_FOUND", message);
export const unauthorized = (message = "Unauthorized") => new ApiError(401, "UNAUTHORIZED", message);
export const conflict = (message = "Conflict") => new ApiError(409, "CONFLICT", message);

export interface Fault {
  path: string;
  method?: string;
  status?: number;
  code?: string;
  message?: string;
  body?: string;
  delayMs?: number;
  hang?: boolean;
  drop?: boolean;
  shortBody?: boolean;
  contentType?: string;
  times?: number;
}

export class Ctx {
  readonly url: URL;
  readonly method: string;
  params: Record<string, string> = {};
  fault: Fault | null = null;
  status = 0;
  private bodyCache: Buffer | null = null;

  constructor(
    readonly req: IncomingMessage,
    readonly res: ServerResponse,
    readonly origin: string,
    readonly bodyLimit: number,
  ) {
    this.url = new URL(req.url || "/", origin);
    this.method = (req.method || "GET").toUpperCase();
  }

  get path(): string {
    return this.url.pathname;
  }

  query(name: string): string | null {
    return this.url.searchParams.get(name);
  }

  header(name: string): string | undefined {
    const v = this.req.headers[name.toLowerCase()];
    return Array.isArray(v) ? v[0] : v;
  }

  bearer(): string | null {
    const h = this.header("authorization");
    if (!h) return null;
    const m = /^Bearer\s+(\S+)$/i.exec(h.trim());
    return m ? m[1] : null;
  }

  async rawBody(): Promise<Buffer> {
    if (this.bodyCache) return this.bodyCache;
    const declared = Number(this.header("content-length") || 0);
    if (declared > this.bodyLimit) throw new ApiError(413, "PAYLOAD_TOO_LARGE", "Request body is too large");
    const chunks: Buffer[] = [];
    let size = 0;
    for await (const chunk of this.req) {
      size += (chunk as Buffer).length;
      if (size > this.bodyLimit) throw new ApiError(413, "PAYLOAD_TOO_LARGE", "Request body is too large");
      chunks.push(chunk as Buffer);
    }
    this.bodyCache = Buffer.concat(chunks);
    return this.bodyCache;
  }

  // The parsed JSON body as an object; an absent body is an empty object.
  async json(): Promise<Record<string, any>> {
    const raw = (await this.rawBody()).toString("utf8").trim();
    if (!raw) return {};
    let value: unknown;
    try {
      value = JSON.parse(raw);
    } catch {
      throw new ApiError(400, "INVALID_JSON", "Request body contains invalid JSON");
    }
    if (!value || typeof value !== "object" || Array.isArray(value)) throw badRequest();
    return value as Record<string, any>;
  }

  setHeader(name: string, value: string | number) {
    if (!this.res.headersSent) this.res.setHeader(name, value);
  }

  private writeHead(status: number, headers: Record<string, string | number>) {
    this.status = status;
    for (const [k, v] of Object.entries(headers)) this.res.setHeader(k, v);
    if (this.fault?.contentType) this.res.setHeader("Content-Type", this.fault.contentType);
    this.res.writeHead(status);
  }

  send(status: number, body: Buffer | string, contentType: string, extra: Record<string, string | number> = {}) {
    if (this.res.headersSent || this.res.destroyed) return;
    const buf = typeof body === "string" ? Buffer.from(body, "utf8") : body;
    const head = this.method === "HEAD" || status === 204 || status === 304;
    const headers: Record<string, string | number> = { ...extra };
    if (status !== 204) {
      headers["Content-Type"] = contentType;
      headers["Content-Length"] = buf.length;
    }
    this.writeHead(status, headers);
    if (head) return void this.res.end();
    if (this.fault?.shortBody && buf.length > 1) {
      this.res.write(buf.subarray(0, Math.floor(buf.length / 2)), () => this.res.destroy());
      return;
    }
    this.res.end(buf);
  }

  json200(data: unknown, status = 200) {
    this.send(status, JSON.stringify({ data }), "application/json; charset=utf-8");
  }

  json200Raw(value: unknown, status = 200) {
    this.send(status, JSON.stringify(value), "application/json; charset=utf-8");
  }

  noContent() {
    this.send(204, "", "");
  }

  error(err: ApiError) {
    const error: Record<string, unknown> = { code: err.code, message: err.message, ...(err.extra || {}) };
    this.send(err.status, JSON.stringify({ error }), "application/json; charset=utf-8");
  }

  redirect(location: string) {
    this.send(302, "", "text/plain", { Location: location });
  }

  // A file answered whole or by one byte range (RFC 7233, single range only).
  sendFile(file: string, contentType: string, extra: Record<string, string | number> = {}) {
    let stat: fs.Stats;
    try {
      stat = fs.statSync(file);
      if (!stat.isFile()) throw new Error("not a file");
    } catch {
      throw notFound();
    }
    const size = stat.size;
    const headers: Record<string, string | number> = {
      "Accept-Ranges": "bytes",
      "Content-Type": contentType,
      "Last-Modified": stat.mtime.toUTCString(),
      ...extra,
    };
    let start = 0;
    let end = size - 1;
    let status = 200;
    const range = this.header("range");
    if (range) {
      const r = parseRange(range, size);
      if (r === "unsatisfiable") {
        this.writeHead(416, { "Content-Range": `bytes */${size}`, "Content-Length": 0, ...extra });
        return void this.res.end();
      }
      if (r) {
        [start, end] = r;
        status = 206;
        headers["Content-Range"] = `bytes ${start}-${end}/${size}`;
      }
    }
    const length = size === 0 ? 0 : end - start + 1;
    headers["Content-Length"] = length;
    this.writeHead(status, headers);
    if (this.method === "HEAD" || length === 0) return void this.res.end();
    const short = this.fault?.shortBody;
    const last = short ? start + Math.max(0, Math.floor(length / 2) - 1) : end;
    const stream = fs.createReadStream(file, { start, end: last });
    if (short) {
      stream.on("end", () => setImmediate(() => this.res.destroy()));
      stream.pipe(this.res, { end: false });
    } else {
      pipeline(stream, this.res, () => {});
    }
  }
}

// Parses one "bytes=" range against a size. null: ignore the header (serve whole).
export function parseRange(header: string, size: number): [number, number] | "unsatisfiable" | null {
  const m = /^\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*$/i.exec(header);
  if (!m) return null; // multiple or malformed ranges: whole body
  const [, a, b] = m;
  if (a === "" && b === "") return null;
  if (a === "") {
    const suffix = Number(b);
    if (suffix === 0 || size === 0) return "unsatisfiable";
    return [Math.max(0, size - suffix), size - 1];
  }
  const start = Number(a);
  if (start >= size) return "unsatisfiable";
  let end = b === "" ? size - 1 : Number(b);
  if (end < start) return null;
  if (end >= size) end = size - 1;
  return [start, end];
}

type Handler = (ctx: Ctx) => Promise<void> | void;

interface Route {
  method: string;
  parts: string[];
  handler: Handler;
}

export class Router {
  private routes: Route[] = [];

  on(method: string, pattern: string, handler: Handler) {
    this.routes.push({ method, parts: pattern.split("/").filter(Boolean), handler });
    return this;
  }

  // A route whose static segments match beats one with a parameter there.
  match(method: string, pathname: string): { handler: Handler; params: Record<string, string> } | "method" | null {
    let segs: string[];
    try {
      segs = pathname.split("/").filter(Boolean).map(decodeURIComponent);
    } catch {
      return null;
    }
    let best: { route: Route; params: Record<string, string>; score: number } | null = null;
    let pathMatched = false;
    for (const route of this.routes) {
      if (route.parts.length !== segs.length) continue;
      const params: Record<string, string> = {};
      let score = 0;
      let ok = true;
      for (let i = 0; i < segs.length; i++) {
        const p = route.parts[i];
        if (p.startsWith(":")) params[p.slice(1)] = segs[i];
        else if (p === segs[i]) score += 1 << (segs.length - i);
        else {
          ok = false;
          break;
        }
      }
      if (!ok) continue;
      pathMatched = true;
      const methodOk = route.method === method || (method === "HEAD" && route.method === "GET");
      if (methodOk && (!best || score > best.score)) best = { route, params, score };
    }
    if (best) return { handler: best.route.handler, params: best.params };
    return pathMatched ? "method" : null;
  }
}

export const MIME: Record<string, string> = {
  ".mp3": "audio/mpeg",
  ".m4a": "audio/mp4",
  ".mp4": "audio/mp4",
  ".ogg": "audio/ogg",
  ".flac": "audio/flac",
  ".wav": "audio/wav",
  ".m3u8": "application/vnd.apple.mpegurl",
  ".ts": "video/mp2t",
  ".m4s": "audio/mp4",
  ".key": "application/octet-stream",
  ".bin": "application/octet-stream",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
  ".png": "image/png",
  ".webp": "image/webp",
  ".gif": "image/gif",
  ".svg": "image/svg+xml",
  ".ico": "image/x-icon",
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
  ".txt": "text/plain; charset=utf-8",
  ".lrc": "text/plain; charset=utf-8",
  ".wasm": "application/wasm",
  ".map": "application/json",
};
