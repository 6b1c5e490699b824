import assert from "node:assert/strict";
import https from "node:https";
import { after, before, describe, test } from "node:test";
import { catalog } from "../src/catalog";
import { mediaPath } from "../src/media";
import { errorOf, newListener, Server, startServer } from "./helpers";

describe("test mode", () => {
  let s: Server;
  const fault = (rule: object) => s.request("POST", `${s.origin}/__test/faults`, { body: rule });
  before(async () => {
    s = await startServer();
  });
  after(async () => {
    await s.stop();
  });

  test("an injected status answers the error envelope for a number of times, then the real answer", async () => {
    await fault({ path: "/api/playlists", status: 503, code: "PROVIDER_UNAVAILABLE", message: "Provider unavailable", times: 2 });
    const token = await s.login();
    for (let i = 0; i < 2; i++) {
      assert.deepEqual(errorOf(await s.api("GET", "/playlists", { token })), {
        status: 503,
        code: "PROVIDER_UNAVAILABLE",
        message: "Provider unavailable",
      });
    }
    assert.equal((await s.api("GET", "/playlists", { token })).status, 200);
  });

  test("a raw body and a wrong content type can be injected", async () => {
    await fault({ path: "/api/auth/me", status: 502, body: "Bad gateway from upstream", times: 1 });
    const raw = await s.api("GET", "/auth/me");
    assert.equal(raw.status, 502);
    assert.equal(raw.text, "Bad gateway from upstream");
    await fault({ path: "/api/tracks/search", contentType: "text/html", times: 1 });
    const html = await s.api("GET", "/tracks/search?q=night");
    assert.equal(html.status, 200);
    assert.equal(html.headers["content-type"], "text/html");
    assert.ok(Array.isArray(html.json.data));
  });

  test("prefix rules, dropped connections and delays", async () => {
    await fault({ path: "/api/soundcloud/*", drop: true, times: 1 });
    await assert.rejects(s.api("GET", "/soundcloud/search?q=a"));
    assert.equal((await s.api("GET", "/soundcloud/search?q=a")).status, 200);
    await fault({ path: "/api/tracks/search", delayMs: 200, times: 1 });
    assert.equal((await s.api("GET", "/tracks/search?q=night")).status, 200);
  });

  test("a short body cuts a media download after half of its announced length", async () => {
    const t = catalog().tracks.find((x) => x.form === "mp3")!;
    const url = `${s.origin}/media/${mediaPath(t).rel}`;
    await fault({ path: `/media/${mediaPath(t).rel}`, shortBody: true, times: 1 });
    const got = await new Promise<{ announced: number; received: number }>((resolve) => {
      https.get(url, { ca: s.ca, agent: false }, (res) => {
        let received = 0;
        const announced = Number(res.headers["content-length"]);
        res.on("data", (c) => (received += c.length));
        res.on("error", () => resolve({ announced, received }));
        res.on("aborted", () => resolve({ announced, received }));
        res.on("end", () => resolve({ announced, received }));
      });
    });
    assert.ok(got.received > 0 && got.received < got.announced, JSON.stringify(got));
  });

  test("a hanging request never answers until the client gives up", async () => {
    await fault({ path: "/api/lyrics", hang: true, times: 1 });
    const outcome = await new Promise<string>((resolve) => {
      const req = https.get(`${s.apiBase}/lyrics?artist=a&title=b`, { ca: s.ca, agent: false }, () => resolve("answered"));
      req.setTimeout(300, () => {
        req.destroy();
        resolve("timeout");
      });
      req.on("error", () => {});
    });
    assert.equal(outcome, "timeout");
  });

  test("the request log records method, path, query, Authorization and Range", async () => {
    const before = (await s.request("GET", `${s.origin}/__test/requests`)).json.data;
    const since = before.length ? before.at(-1).seq : 0;
    const token = await s.login();
    await s.api("GET", "/liked-tracks/ids", { token });
    const t = catalog().tracks.find((x) => x.form === "flac")!;
    await s.request("GET", `${s.origin}/media/${mediaPath(t).rel}`, { headers: { Range: "bytes=0-9" } });
    const log = (await s.request("GET", `${s.origin}/__test/requests?since=${since}`)).json.data;
    const liked = log.find((r: any) => r.path === "/api/liked-tracks/ids");
    assert.equal(liked.method, "GET");
    assert.equal(liked.authorization, `Bearer ${token}`);
    assert.equal(liked.status, 200);
    const media = log.find((r: any) => r.path.startsWith("/media/"));
    assert.equal(media.range, "bytes=0-9");
    assert.equal(media.status, 206);
    const q = log.find((r: any) => r.path === "/api/auth/login");
    assert.equal(q.authorization, null);
  });

  test("sessions can be expired and playback links made short-lived", async () => {
    const a = await s.login();
    const { token: other } = await newListener(s, "stays@zvk.test");
    const gone = await s.request("POST", `${s.origin}/__test/sessions/expire`, { body: { email: s.demo.login } });
    assert.ok(gone.json.data.expired >= 1);
    assert.deepEqual(errorOf(await s.api("GET", "/auth/me", { token: a })), {
      status: 401,
      code: "UNAUTHORIZED",
      message: "Invalid or expired session",
    });
    assert.equal((await s.api("GET", "/auth/me", { token: other })).status, 200);
    const set = await s.request("POST", `${s.origin}/__test/config`, { body: { linkTtlSeconds: 20 } });
    assert.deepEqual(set.json.data, { linkTtlSeconds: 20 });
    const ya = catalog().tracks.find((t) => t.provider === "yandex")!;
    const session = (await s.api("POST", `/tracks/${ya.uuid}/yandex-playback`, { token: await s.login() })).json.data;
    const left = Date.parse(session.expiresAt) - Date.now();
    assert.ok(left > 0 && left <= 21_000, String(left));
    assert.equal((await s.request("POST", `${s.origin}/__test/config`, { body: { linkTtlSeconds: 0 } })).status, 400);
  });

  test("reset brings back a fresh seeded database", async () => {
    const { token } = await newListener(s, "temp@zvk.test");
    const demo = await s.login();
    await s.api("POST", "/playlists", { token: demo, body: { name: "Extra" } });
    await fault({ path: "/api/playlists", status: 500 });
    assert.equal((await s.request("POST", `${s.origin}/__test/reset`)).status, 204);
    assert.equal((await s.api("GET", "/auth/me", { token })).status, 401);
    assert.equal((await s.api("POST", "/auth/login", { body: { login: "temp@zvk.test", password: "passw0rd1" } })).status, 401);
    const fresh = await s.login();
    const lists = await s.api("GET", "/playlists", { token: fresh });
    assert.equal(lists.status, 200);
    assert.equal(lists.json.data.length, 3);
    assert.deepEqual((await s.request("GET", `${s.origin}/__test/faults`)).json.data, []);
  });
});

test("outside test mode the controls do not exist", async () => {
  const s = await startServer({ test: false });
  try {
    for (const p of ["/__test/faults", "/__test/mail", "/__test/requests"]) {
      assert.equal((await s.request("GET", `${s.origin}${p}`)).status, 404, p);
    }
    assert.equal((await s.request("POST", `${s.origin}/__test/reset`)).status, 404);
  } finally {
    await s.stop();
  }
});
