import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { LONG_ACCOUNT, LONG_BANNER, LONG_TXT_COUNT, PRIVATE_ACCOUNT } from "../src/publicProfiles";
import { Server, startServer } from "./helpers";

describe("public profile fixtures", () => {
  let s: Server;
  before(async () => {
    s = await startServer();
  });
  after(async () => {
    await s.stop();
  });

  test("the private listener shows a profile and nothing of the library", async () => {
    const prof = (await s.api("GET", `/users/${PRIVATE_ACCOUNT}`)).json.data;
    assert.equal(prof.libraryPublic, false);
    assert.equal(prof.playlistsPublic, false);
    assert.deepEqual((await s.api("GET", `/users/${PRIVATE_ACCOUNT}/counts`)).json.data, {
      library: { all: 0, liked: 0, txt: 0 },
      playlists: 0,
    });
    for (const p of ["/tracks?section=all", "/playlists"]) {
      assert.equal((await s.api("GET", `/users/${PRIVATE_ACCOUNT}${p}`)).status, 404, p);
    }
  });

  test("the long listener's text section pages through its cursors to the end", async () => {
    const counts = (await s.api("GET", `/users/${LONG_ACCOUNT}/counts`)).json.data;
    assert.equal(counts.library.txt, LONG_TXT_COUNT);
    const titles: string[] = [];
    let cursor: string | null = null;
    let pages = 0;
    do {
      const q: string = cursor ? `&cursor=${cursor}` : "";
      const page: any = (await s.api("GET", `/users/${LONG_ACCOUNT}/tracks?section=txt${q}`)).json.data;
      titles.push(...page.items.map((i: any) => i.title));
      cursor = page.nextCursor;
      pages += 1;
    } while (cursor);
    assert.equal(pages, 3);
    assert.equal(new Set(titles).size, LONG_TXT_COUNT);
  });

  test("the banner upload fails once, its fallback address serves it, and the next request succeeds", async () => {
    const prof = (await s.api("GET", `/users/${LONG_ACCOUNT}`)).json.data;
    assert.equal(prof.bannerUrl, `${s.origin}/uploads/banners/${LONG_BANNER}`);
    assert.equal((await s.request("GET", prof.bannerUrl)).status, 503);
    const fallback = await s.request("GET", `${s.origin}/profile-media/${LONG_BANNER}`);
    assert.equal(fallback.status, 200);
    assert.equal(fallback.headers["content-type"], "image/jpeg");
    assert.equal((await s.request("GET", prof.bannerUrl)).status, 200);
  });

  test("the membership delay switch holds membership answers back until turned off", async () => {
    const token = await s.login();
    const ids = (await s.api("GET", `/users/${LONG_ACCOUNT}/tracks?section=liked`)).json.data.items.slice(0, 2).map((i: any) => i.id);
    const bad = await s.request("POST", `${s.origin}/__test/membership-delay`, { body: { ms: -1 } });
    assert.equal(bad.status, 400);
    assert.equal((await s.request("POST", `${s.origin}/__test/membership-delay`, { body: { ms: 1500 } })).status, 200);
    let answered = false;
    const pending = s.api("POST", `/users/${LONG_ACCOUNT}/membership`, { token, body: { ids } }).then((a) => {
      answered = true;
      return a;
    });
    await new Promise((r) => setTimeout(r, 400));
    assert.equal(answered, false);
    const answer = await pending;
    assert.equal(answer.status, 200);
    assert.deepEqual(
      answer.json.data.map((r: any) => r.entryId),
      ids,
    );
    await s.request("POST", `${s.origin}/__test/membership-delay`, { body: { ms: 0 } });
  });
});
