// The HTTPS server: one origin with the web interface at "/", the API under "/api",
// media and uploads with byte ranges, and the test-mode controls under "/__test".
import crypto from "node:crypto";
import fs from "node:fs";
import https from "node:https";
import type { AddressInfo } from "node:net";
import path from "node:path";
import { authRoutes } from "./auth";
import { restoreBulk } from "./bulkLibrary";
import { catalogRoutes } from "./catalogApi";
import type { Paths } from "./config";
import { applyCors } from "./cors";
import { openDb } from "./db";
import { FaultInjector } from "./faults";
import { ApiError, Ctx, Router, notFound } from "./http";
import { libraryRoutes } from "./library";
import { MailItem, Service } from "./model";
import { publicProfileHooks } from "./publicProfiles";
import { seed } from "./seed";
import { serveFiles } from "./staticFiles";
import { makeUploader, socialRoutes } from "./social";
import { testRoutes } from "./testRoutes";
import type { TlsFiles } from "./tls";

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

export async function startService(opts: StartOptions): Promise<Running> {
  const log = opts.log || (() => {});
  const db = openDb(opts.paths.db);
  restoreBulk(db);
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

  const faults = new FaultInjector(svc);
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
    if (!isTest && svc.testMode) logRequest(ctx);
    if (applyCors(ctx, svc.origin)) return;
    if (await publicProfileHooks(ctx, svc)) return;
    if (isTest) {
      if (!svc.testMode) throw notFound();
      return testRoutes(ctx, svc, faults);
    }
    if (svc.testMode && (await faults.apply(ctx))) return;
    if (p === "/api" || p.startsWith("/api/")) {
      const m = api.match(ctx.method, p.slice(4) || "/");
      if (m === null) throw notFound();
      if (m === "method") throw new ApiError(405, "BAD_REQUEST", "Bad request");
      ctx.params = m.params;
      ctx.setHeader("Cache-Control", "no-store");
      return m.handler(ctx);
    }
    return serveFiles(ctx, svc);
  }

  // Test mode keeps the last requests for tests to read.
  function logRequest(ctx: Ctx) {
    const item = {
      seq: ++seq,
      at: new Date().toISOString(),
      method: ctx.method,
      path: ctx.path,
      query: ctx.url.search,
      authorization: ctx.header("authorization") ?? null,
      range: ctx.header("range") ?? null,
      origin: ctx.header("origin") ?? null,
    };
    svc.requests.push(item);
    if (svc.requests.length > 5000) svc.requests.splice(0, svc.requests.length - 5000);
    ctx.res.on("finish", () => ((item as { status?: number }).status = ctx.status));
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
        faults.closeHanging();
        server.close(() => {
          db.close();
          resolve();
        });
        server.closeAllConnections();
      }),
  };
}
