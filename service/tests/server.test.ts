import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import tls from "node:tls";
import { after, before, describe, test } from "node:test";
import { errorOf, Server, startServer, tempHome } from "./helpers";

describe("server basics", () => {
  let s: Server;
  let web: string;
  before(async () => {
    web = fs.mkdtempSync(path.join(os.tmpdir(), "zvk-web-"));
    fs.mkdirSync(path.join(web, "assets"));
    fs.writeFileSync(path.join(web, "index.html"), "<!doctype html><title>ZVK</title>");
    fs.writeFileSync(path.join(web, "assets", "app.js"), "console.log(1)");
    s = await startServer({ env: { ZVK_WEB_DIST: web } });
  });
  after(async () => {
    await s.stop();
    fs.rmSync(web, { recursive: true, force: true });
  });

  test("announces its addresses and the demo listener", () => {
    assert.match(s.apiBase, /^https:\/\/127\.0\.0\.1:\d+\/api$/);
    assert.ok(path.isAbsolute(s.caFile) && s.caFile.endsWith(path.join("tls", "trust.pem")));
    assert.ok(s.demo.login.includes("@") && s.demo.password.length >= 8);
  });

  test("the certificate verifies for 127.0.0.1 and localhost against the printed CA", async () => {
    const port = Number(new URL(s.origin).port);
    for (const servername of ["localhost", undefined]) {
      const cert = await new Promise<tls.PeerCertificate>((resolve, reject) => {
        const sock = tls.connect({ host: "127.0.0.1", port, ca: s.ca, servername }, () => {
          const c = sock.getPeerCertificate();
          sock.end();
          resolve(c);
        });
        sock.on("error", reject);
      });
      assert.match(cert.subjectaltname || "", /IP Address:127\.0\.0\.1/);
      assert.match(cert.subjectaltname || "", /DNS:localhost/);
    }
  });

  test("answers unknown API paths and bad input with the error envelope", async () => {
    const cases: [string, string, any, number, string, string][] = [
      ["GET", "/nope", undefined, 404, "NOT_FOUND", "Resource not found"],
      ["POST", "/auth/login", "{not json", 400, "INVALID_JSON", "Request body contains invalid JSON"],
      ["GET", "/auth/me", undefined, 401, "UNAUTHORIZED", "Authorization token is required"],
    ];
    for (const [method, p, raw, status, code, message] of cases) {
      const a = await s.api(method, p, raw === undefined ? {} : { raw, headers: { "Content-Type": "application/json" } });
      assert.deepEqual(errorOf(a), { status, code, message }, `${method} ${p}`);
      assert.match(String(a.headers["content-type"]), /application\/json/);
    }
    const bad = await s.api("GET", "/auth/me", { token: "not-a-token" });
    assert.deepEqual(errorOf(bad), { status: 401, code: "UNAUTHORIZED", message: "Invalid or expired session" });
  });

  test("refuses bodies over the limit with 413", async () => {
    const big = JSON.stringify({ dataBase64: "A".repeat(17 * 1024 * 1024) });
    const token = await s.login();
    const a = await s
      .api("POST", "/uploads/images", { token, raw: big, headers: { "Content-Type": "application/json" } })
      .catch(() => null);
    // The server may close the connection after answering; when it answers, it is a 413.
    if (a) assert.deepEqual(errorOf(a), { status: 413, code: "PAYLOAD_TOO_LARGE", message: "Request body is too large" });
  });

  test("allows the program's page origin, with Authorization in preflight", async () => {
    for (const origin of ["zvk-app://localhost", "http://127.0.0.1:5173", s.origin]) {
      const pre = await s.api("OPTIONS", "/playlists", {
        headers: {
          Origin: origin,
          "Access-Control-Request-Method": "POST",
          "Access-Control-Request-Headers": "authorization,content-type",
        },
      });
      assert.equal(pre.status, 204);
      assert.equal(pre.headers["access-control-allow-origin"], origin);
      assert.match(String(pre.headers["access-control-allow-headers"]), /Authorization/);
      assert.match(String(pre.headers["access-control-allow-headers"]), /Content-Type/);
      const get = await s.api("GET", "/auth/me", { headers: { Origin: origin } });
      assert.equal(get.headers["access-control-allow-origin"], origin);
    }
    const foreign = await s.api("GET", "/auth/me", { headers: { Origin: "https://evil.example" } });
    assert.equal(foreign.headers["access-control-allow-origin"], undefined);
  });

  test("serves the web interface with the single-page fallback", async () => {
    const page = await s.request("GET", `${s.origin}/users/100001`);
    assert.equal(page.status, 200);
    assert.match(page.text, /<title>ZVK<\/title>/);
    const asset = await s.request("GET", `${s.origin}/assets/app.js`);
    assert.equal(asset.status, 200);
    assert.match(String(asset.headers["content-type"]), /javascript/);
    const missing = await s.request("GET", `${s.origin}/assets/missing.js`);
    assert.equal(missing.status, 404);
    const traversal = await s.request("GET", `${s.origin}/media/..%2F..%2Fzvk.sqlite`);
    assert.equal(traversal.status, 404);
  });
});

test("without a built web interface the root says so", async () => {
  const s = await startServer({ env: { ZVK_WEB_DIST: path.join(os.tmpdir(), "zvk-no-such-dist") } });
  try {
    const a = await s.request("GET", `${s.origin}/`);
    assert.equal(a.status, 200);
    assert.match(a.text, /web interface is not built/);
  } finally {
    await s.stop();
  }
});

test("a restart on the same data keeps accounts, library and playlists", async () => {
  const home = tempHome();
  const first = await startServer({ home });
  let playlistId: string;
  const email = "keeper@zvk.test";
  try {
    const reg = await first.api("POST", "/auth/register", { body: { email, password: "keeper123" } });
    const code = (await first.request("GET", `${first.origin}/__test/mail?to=${email}`)).json.data[0].code;
    const session = (await first.api("POST", "/auth/verify-email", { body: { verificationId: reg.json.data.verificationId, code } })).json
      .data;
    const created = await first.api("POST", "/playlists", { token: session.token, body: { name: "Kept", description: "" } });
    playlistId = created.json.data.id;
    const liked = (await first.api("GET", "/liked-tracks/ids", { token: await first.login() })).json.data;
    await first.api("PUT", `/liked-tracks/${liked[0]}`, { token: session.token });
  } finally {
    await first.stop();
  }
  const second = await startServer({ home });
  try {
    const token = await second.login(email, "keeper123");
    const lists = (await second.api("GET", "/playlists", { token })).json.data;
    assert.deepEqual(
      lists.map((p: any) => p.id),
      [playlistId!],
    );
    assert.equal((await second.api("GET", "/liked-tracks", { token })).json.data.length, 1);
    // The demo listener is seeded once, not again.
    const demoLists = (await second.api("GET", "/playlists", { token: await second.login() })).json.data;
    assert.equal(demoLists.length, 3);
  } finally {
    await second.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
});
