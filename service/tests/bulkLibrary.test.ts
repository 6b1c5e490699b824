import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, test } from "node:test";
import { errorOf, Server, startServer, tempHome } from "./helpers";

describe("a liked list of a chosen size", () => {
  let s: Server;
  const setLiked = (body: object) => s.request("POST", `${s.origin}/__test/library`, { body });
  before(async () => {
    s = await startServer();
  });
  after(async () => {
    await s.stop();
  });

  test("gives the account exactly that many listed, playable tracks and leaves search alone", async () => {
    const answer = await setLiked({ email: s.demo.login, likedTracks: 10000 });
    assert.deepEqual(answer.json.data, { likedTracks: 10000 });
    const token = await s.login();
    const liked = (await s.api("GET", "/liked-tracks", { token })).json.data;
    assert.equal(liked.length, 10000);
    assert.equal(new Set(liked.map((t: any) => t.id)).size, 10000);
    const last = liked.at(-1);
    assert.match(last.title, / 10000$/);
    for (const t of [liked[0], last]) {
      assert.ok(t.artist && t.title && t.durationMs > 0, JSON.stringify(t));
      const art = await s.request("GET", t.artworkUrl);
      assert.equal(art.status, 200);
      assert.equal(art.headers["content-type"], "image/jpeg");
    }
    const session = await s.api("POST", `/tracks/${last.id}/playback`, { token });
    assert.equal(session.status, 200, session.text);
    const media = await s.request("GET", session.json.data.streamUrl, { headers: { Range: "bytes=0-99" } });
    assert.equal(media.status, 206);

    const found = await s.api("GET", `/tracks/search?q=${encodeURIComponent(last.title)}`);
    assert.deepEqual(found.json.data, []);

    await setLiked({ email: s.demo.login.toUpperCase(), likedTracks: 3 });
    assert.equal((await s.api("GET", "/liked-tracks/ids", { token })).json.data.length, 3);
    await setLiked({ email: s.demo.login, likedTracks: 0 });
    assert.deepEqual((await s.api("GET", "/liked-tracks", { token })).json.data, []);
  });

  test("refuses sizes outside 0 to 20000 and unknown accounts", async () => {
    for (const likedTracks of [-1, 20001, 1.5, "10", null]) {
      const r = await setLiked({ email: s.demo.login, likedTracks });
      assert.equal(r.status, 400, String(likedTracks));
    }
    assert.equal(errorOf(await setLiked({ email: "nobody@zvk.test", likedTracks: 5 })).status, 404);
    assert.equal((await setLiked({ likedTracks: 5 })).status, 400);
  });

  test("reset takes the extra tracks away again", async () => {
    await setLiked({ email: s.demo.login, likedTracks: 20 });
    const token = await s.login();
    const extra = (await s.api("GET", "/liked-tracks/ids", { token })).json.data[0];
    assert.equal((await s.api("GET", `/tracks/${extra}`)).status, 200);
    assert.equal((await s.request("POST", `${s.origin}/__test/reset`)).status, 204);
    assert.equal((await s.api("GET", `/tracks/${extra}`)).status, 404);
    const fresh = await s.login();
    const liked = (await s.api("GET", "/liked-tracks/ids", { token: fresh })).json.data;
    assert.equal(liked.length, 8);
    assert.ok(!liked.includes(extra));
  });
});

test("a kept database lists its extra tracks after a restart", async () => {
  const home = tempHome();
  let s = await startServer({ home });
  try {
    await s.request("POST", `${s.origin}/__test/library`, { body: { email: s.demo.login, likedTracks: 50 } });
    await s.stop();
    s = await startServer({ home });
    const liked = (await s.api("GET", "/liked-tracks", { token: await s.login() })).json.data;
    assert.equal(liked.length, 50);
  } finally {
    await s.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
});
