// Starts a real service process on a free port and talks to it over HTTPS.
import { ChildProcess, spawn } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { servicePaths } from "../src/config";

const serviceRoot = path.resolve(__dirname, "..", "..");
const shared = servicePaths({ ...process.env, ZVK_SERVICE_HOME: process.env.ZVK_SERVICE_HOME || "" });

export interface Answer {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  text: string;
  body: Buffer;
  json: any;
}

export interface Server {
  origin: string;
  apiBase: string;
  caFile: string;
  ca: Buffer;
  demo: { login: string; password: string };
  home: string;
  proc: ChildProcess;
  stderr: () => string;
  stop(): Promise<void>;
  request(
    method: string,
    url: string,
    opts?: { token?: string; body?: unknown; raw?: string | Buffer; headers?: Record<string, string> },
  ): Promise<Answer>;
  api(
    method: string,
    p: string,
    opts?: { token?: string; body?: unknown; raw?: string | Buffer; headers?: Record<string, string> },
  ): Promise<Answer>;
  login(login?: string, password?: string): Promise<string>;
}

export function tempHome(): string {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "zvk-svc-test-"));
  fs.cpSync(shared.tls, path.join(home, "tls"), { recursive: true });
  return home;
}

export async function startServer(opts: { home?: string; env?: Record<string, string>; test?: boolean } = {}): Promise<Server> {
  const home = opts.home || tempHome();
  const ownHome = !opts.home;
  const env = {
    ...process.env,
    ZVK_SERVICE_HOME: home,
    ZVK_SERVICE_MEDIA: shared.media,
    ZVK_SERVICE_PORT: "0",
    ZVK_SERVICE_TEST: opts.test === false ? "0" : "1",
    ...(opts.env || {}),
  };
  const proc = spawn(process.execPath, [path.join(serviceRoot, "dist", "src", "main.js")], { env, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  proc.stderr!.on("data", (d) => (err += d));
  const vars = await new Promise<Record<string, string>>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("service did not start: " + err)), 60_000);
    proc.stdout!.on("data", (d) => {
      out += d;
      const lines = out.split("\n").filter((l) => l.startsWith("ZVK_"));
      if (lines.length >= 4) {
        clearTimeout(timer);
        resolve(Object.fromEntries(lines.map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)])));
      }
    });
    proc.on("exit", (code) => reject(new Error(`service exited with ${code}: ${err}`)));
  });
  const caFile = vars.ZVK_CA_FILE;
  const ca = fs.readFileSync(caFile);
  const apiBase = vars.ZVK_API_BASE;
  const origin = apiBase.replace(/\/api$/, "");
  const request: Server["request"] = (method, url, o = {}) =>
    new Promise((resolve, reject) => {
      const headers: Record<string, string> = { Accept: "application/json", ...(o.headers || {}) };
      let payload: Buffer | undefined;
      if (o.raw !== undefined) payload = Buffer.from(o.raw);
      else if (o.body !== undefined) {
        payload = Buffer.from(JSON.stringify(o.body));
        headers["Content-Type"] = "application/json";
      }
      if (o.token) headers.Authorization = `Bearer ${o.token}`;
      if (payload) headers["Content-Length"] = String(payload.length);
      const req = https.request(url, { method, headers, ca, agent: false }, (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (c) => chunks.push(c));
        res.on("error", reject);
        res.on("end", () => {
          const body = Buffer.concat(chunks);
          const text = body.toString("utf8");
          let json: any;
          try {
            json = text ? JSON.parse(text) : undefined;
          } catch {
            json = undefined;
          }
          resolve({ status: res.statusCode!, headers: res.headers, text, body, json });
        });
      });
      req.on("error", reject);
      req.end(payload);
    });
  const server: Server = {
    origin,
    apiBase,
    caFile,
    ca,
    demo: { login: vars.ZVK_DEMO_LOGIN, password: vars.ZVK_DEMO_PASSWORD },
    home,
    proc,
    stderr: () => err,
    request,
    api: (method, p, o) => request(method, apiBase + p, o),
    async login(login = vars.ZVK_DEMO_LOGIN, password = vars.ZVK_DEMO_PASSWORD) {
      const a = await request("POST", apiBase + "/auth/login", { body: { login, password } });
      if (a.status !== 200) throw new Error("login failed: " + a.text);
      return a.json.data.token;
    },
    stop: async () => {
      if (proc.exitCode === null && proc.signalCode === null) {
        await new Promise<void>((resolve) => {
          proc.once("exit", () => resolve());
          proc.kill("SIGTERM");
        });
      }
      if (ownHome) fs.rmSync(home, { recursive: true, force: true });
    },
  };
  return server;
}

// Registers and verifies a new listener through the mail box; answers the session.
export async function newListener(s: Server, email: string, password = "passw0rd1") {
  const reg = await s.api("POST", "/auth/register", { body: { email, password } });
  if (reg.status !== 201) throw new Error("register failed: " + reg.text);
  const mail = await s.request("GET", `${s.origin}/__test/mail?to=${encodeURIComponent(email)}`);
  const code = mail.json.data.at(-1).code;
  const v = await s.api("POST", "/auth/verify-email", { body: { verificationId: reg.json.data.verificationId, code } });
  if (v.status !== 200) throw new Error("verify failed: " + v.text);
  return v.json.data as { token: string; user: any };
}

export function errorOf(a: Answer) {
  return { status: a.status, code: a.json?.error?.code, message: a.json?.error?.message };
}
