import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { catalog, MARATHON_SIZE } from "../src/catalog";
import { errorOf, Server, startServer } from "./helpers";

const byKey = (key: string) => catalog().tracks.find((t) => t.key === key)!;
const ITEM_KEYS = ["artworkUrl", "id", "sourceProvider", "subtitle", "title", "trackCount", "type", "url"];

describe("catalog, resolution and playback", () => {
  let s: Server;
  let token: string;
  before(async () => {
    s = await startServer();
    token = await s.login();
  });
  after(async () => {
    await s.stop();
  });

  test("SoundCloud track search answers service tracks, limited", async () => {
    const a = await s.api("GET", "/tracks/search?q=night&limit=2");
    assert.equal(a.status, 200);
    assert.equal(a.json.data.length, 2);
    for (const t of a.json.data) {
      assert.equal(t.sourceProvider, "soundcloud");
      assert.match(t.id, /^[0-9a-f-]{36}$/);
      assert.match(`${t.artist} ${t.title}`.toLowerCase(), /night/);
    }
    assert.equal((await s.api("GET", "/tracks/search?q=")).status, 400);
  });

  test("resolution by artist and title, by SoundCloud link, and its refusals", async () => {
    const t = byKey("so-06");
    const byName = await s.api("POST", "/tracks/resolve", { body: { artist: t.artist.toUpperCase(), title: ` ${t.title} ` } });
    assert.equal(byName.json.data.id, t.uuid);
    const byUrl = await s.api("POST", "/tracks/resolve", { body: { soundcloudUrl: t.soundcloudUrl + "/" } });
    assert.equal(byUrl.json.data.id, t.uuid);
    assert.equal(byUrl.json.data.soundcloudUrl, t.soundcloudUrl);
    assert.deepEqual(errorOf(await s.api("POST", "/tracks/resolve", { body: { artist: "x" } })), {
      status: 400,
      code: "VALIDATION_ERROR",
      message: "Provide artist + title, query, or soundcloudUrl",
    });
    assert.deepEqual(errorOf(await s.api("POST", "/tracks/resolve", { body: { artist: "No", title: "Such Song" } })), {
      status: 404,
      code: "NOT_FOUND",
      message: "Track was not found on SoundCloud",
    });
    const got = await s.api("GET", `/tracks/${t.uuid}`);
    assert.equal(got.json.data.title, t.title);
    assert.deepEqual(errorOf(await s.api("GET", "/tracks/not-a-uuid")), { status: 404, code: "NOT_FOUND", message: "Track was not found" });
  });

  test("provider searches put items under tracks, albums, artists and playlists", async () => {
    for (const p of ["spotify", "yandex", "deezer"]) {
      const artist = catalog().artists.find((a) => a.provider === p)!;
      const a = await s.api("GET", `/${p}/search?q=${encodeURIComponent(artist.name)}&type=all&limit=50`);
      assert.equal(a.status, 200, p);
      const d = a.json.data;
      assert.ok(d.tracks.items.length > 0 && d.artists.items.length === 1, p);
      assert.deepEqual(Object.keys(d.artists.items[0]).sort(), ITEM_KEYS);
      assert.ok(d.tracks.items.every((i: any) => i.subtitle === artist.name && i.sourceProvider === p));
      const resolved = await s.api("POST", `/${p}/track/${d.tracks.items[0].id}/resolve`);
      assert.equal(resolved.json.data.sourceTrackId, d.tracks.items[0].id);
      assert.equal(resolved.json.data.sourceProvider, p);
      if (p === "spotify") assert.equal(resolved.json.data.playbackMode, "widevine");
      else assert.equal(resolved.json.data.playbackMode, undefined);
      const sugg = await s.api("GET", `/${p}/search/queries?q=${encodeURIComponent(artist.name.slice(0, 3))}&limit=3`);
      assert.ok(sugg.json.data.length >= 1 && sugg.json.data.length <= 3);
      assert.deepEqual(Object.keys(sugg.json.data[0]).sort(), ["output", "query"]);
    }
    const sc = await s.api("GET", "/soundcloud/search?q=lumen&type=all&limit=25");
    assert.deepEqual(Object.keys(sc.json.data).sort(), ["albums", "artists", "playlists"]);
    assert.equal(sc.json.data.artists[0].title, "Lumen Drift");
  });

  test("a long Deezer playlist walks in pages of 100 to completion", async () => {
    const col = catalog().collections.find((c) => c.key === "playlist-deezer-marathon")!;
    let offset = 0;
    const ids: string[] = [];
    const statuses: boolean[] = [];
    for (;;) {
      const a = await s.api("GET", `/deezer/playlist/${col.id}?offset=${offset}&limit=100`);
      assert.equal(a.status, 200);
      ids.push(...a.json.data.tracks.map((t: any) => t.id));
      // Catalog pages list the provider's items; the page turns them into tracks itself.
      for (const t of a.json.data.tracks) {
        assert.deepEqual(
          Object.keys(t).sort(),
          [...ITEM_KEYS.filter((k) => k !== "trackCount"), "createdAt", "durationMs", "playbackCount"].sort(),
        );
        assert.equal(t.subtitle, catalog().tracks.find((x) => x.sourceTrackId === t.id)!.artist);
      }
      statuses.push(a.json.data.collectionStatus.complete);
      assert.equal(a.json.data.trackCount, col.trackKeys.length);
      const next = a.json.data.page.nextOffset;
      if (next === null) break;
      assert.ok(next > offset);
      offset = next;
    }
    assert.equal(ids.length, col.trackKeys.length);
    assert.ok(col.trackKeys.length > 100 && col.trackKeys.length >= MARATHON_SIZE);
    assert.equal(new Set(ids).size, ids.length);
    assert.deepEqual(statuses, [false, true]);
  });

  test("artists: Spotify whole, Yandex and Deezer with paged tracks and discography, SoundCloud by slug", async () => {
    const sp = catalog().artists.find((a) => a.provider === "spotify")!;
    const spA = (await s.api("GET", `/spotify/artist/${sp.id}?trackSort=recent`)).json.data;
    assert.ok(spA.tracks.length > 0 && spA.albums.length > 0);
    assert.deepEqual(spA.tracks, spA.artistTracks);
    for (const p of ["yandex", "deezer"]) {
      const a = catalog().artists.find((x) => x.provider === p)!;
      const rec = (await s.api("GET", `/${p}/artist/${a.id}`)).json.data;
      assert.equal(rec.title, a.name);
      const tracks = (await s.api("GET", `/${p}/artist/${a.id}/tracks?offset=0&limit=100`)).json.data;
      assert.equal(tracks.page.nextOffset, null);
      assert.ok(tracks.items.length > 0);
      const disc = (await s.api("GET", `/${p}/artist/${a.id}/discography?offset=0&limit=100`)).json.data;
      assert.deepEqual(
        disc.items.map((x: any) => x.id),
        rec.albums.map((x: any) => x.id),
      );
    }
    const bySlug = (await s.api("GET", "/soundcloud/artist/by-slug/night-ferry?trackSort=popular")).json.data;
    assert.equal(bySlug.title, "Night Ferry");
    assert.ok(bySlug.tracks.every((t: any) => t.url.startsWith("https://soundcloud.com/night-ferry/")));
    const resolved = await s.api("POST", "/tracks/resolve", { body: { soundcloudUrl: bySlug.tracks[0].url } });
    assert.equal(resolved.json.data.sourceTrackId, bySlug.tracks[0].id);
    assert.ok(bySlug.tracks.length >= 3);
    assert.deepEqual(errorOf(await s.api("GET", "/soundcloud/artist/by-slug/nobody")), {
      status: 404,
      code: "NOT_FOUND",
      message: "Artist was not found on SoundCloud",
    });
    assert.equal((await s.api("GET", "/soundcloud/artist/by-slug/night-ferry?trackSort=weird")).status, 400);
  });

  test("playback sessions: Yandex and Deezer links, Widevine for Spotify, auth required", async () => {
    const ya = byKey("ya-21");
    assert.equal((await s.api("POST", `/tracks/${ya.uuid}/yandex-playback`, { raw: "{}" })).status, 401);
    // The native side posts the two bytes "{}" with a JSON content type.
    const link = await s.api("POST", `/tracks/${ya.uuid}/yandex-playback`, {
      token,
      raw: "{}",
      headers: { "Content-Type": "application/json" },
    });
    assert.equal(link.status, 200);
    const d = link.json.data;
    assert.equal(d.sourceProvider, "yandex");
    assert.ok(Date.parse(d.expiresAt) > Date.now());
    assert.equal(d.streamUrl.includes(".m3u8"), ya.form.startsWith("hls"));
    assert.equal((await s.request("GET", d.streamUrl)).status, 200);
    assert.equal((await s.api("POST", `/tracks/${ya.uuid}/deezer-playback`, { token })).status, 400);
    const dz = byKey("de-30");
    const dzLink = await s.api("POST", `/tracks/${dz.uuid}/deezer-playback`, { token });
    assert.ok(dzLink.json.data.streamUrl.startsWith(s.origin + "/media/"));

    const sp = byKey("sp-14");
    const wv = (await s.api("POST", `/tracks/${sp.uuid}/playback`, { token, body: {} })).json.data;
    assert.equal(wv.sourceProvider, "spotify");
    assert.equal(wv.drm.system, "com.widevine.alpha");
    for (const u of [wv.streamUrl, wv.licenseUrl]) assert.ok(u.startsWith(s.apiBase + "/"), u);
    const enc = await s.request("GET", wv.streamUrl, { headers: { Range: "bytes=0-63" } });
    assert.equal(enc.status, 206);
    assert.equal(enc.headers["content-type"], "audio/mp4");
    assert.equal((await s.request("POST", wv.licenseUrl, { raw: Buffer.from([1, 2, 3]) })).status, 503);
  });

  test("the native downloader's requests: every non-alphanumeric byte of the id percent-encoded", async () => {
    const enc = (id: string) =>
      [...Buffer.from(id)]
        .map((b) =>
          /[A-Za-z0-9]/.test(String.fromCharCode(b)) ? String.fromCharCode(b) : "%" + b.toString(16).toUpperCase().padStart(2, "0"),
        )
        .join("");
    const dz = byKey("de-32");
    assert.match(enc(dz.uuid), /%2D/);
    const refreshed = await s.api("GET", `/tracks/${enc(dz.uuid)}`, { token, headers: { Accept: "application/json" } });
    assert.equal(refreshed.json.data.id, dz.uuid);
    const link = await s.api("POST", `/tracks/${enc(dz.uuid)}/deezer-playback`, {
      token,
      raw: "{}",
      headers: { "Content-Type": "application/json" },
    });
    assert.equal(typeof link.json.data.streamUrl, "string");
    const audio = await s.request("GET", link.json.data.streamUrl);
    assert.equal(audio.status, 200);
    assert.match(String(audio.headers["content-type"]), /^audio\//);
    assert.equal(Number(audio.headers["content-length"]), audio.body.length);
  });

  test("lyrics: synced LRC, Musixmatch word timings, Genius plain text, instrumental, no fallback", async () => {
    const withAll = catalog().tracks.find((t) => t.lines.length && t.lyrics.lrclib && t.lyrics.musixmatch && t.lyrics.genius)!;
    const q = (provider: string, t = withAll, extra = "") =>
      s.api(
        "GET",
        `/lyrics?artist=${encodeURIComponent(t.artist)}&title=${encodeURIComponent(t.title)}&provider=${provider}&duration=${Math.round(t.durationMs / 1000)}${extra}`,
      );
    const lrc = (await q("lrclib")).json.data;
    assert.equal(lrc.provider, "lrclib");
    const tags = [...lrc.syncedLyrics.matchAll(/^\[(\d\d):(\d\d\.\d\d)\](.*)$/gm)];
    assert.equal(tags.length, withAll.lines.length);
    assert.equal(Math.round((Number(tags[0][1]) * 60 + Number(tags[0][2])) * 1000), withAll.lines[0].startMs);
    assert.equal(tags[0][3], withAll.lines[0].text);
    const mx = (await q("musixmatch-words")).json.data;
    assert.equal(mx.provider, "musixmatch");
    const line = mx.lines[0];
    assert.equal(line.startMs, withAll.lines[0].startMs);
    let at = 0;
    for (const w of line.words) {
      assert.ok(w.startMs >= line.startMs && w.endMs > w.startMs && w.endMs <= line.endMs);
      at = line.text.indexOf(w.text, at);
      assert.ok(at >= 0, w.text);
    }
    assert.match(mx.enhancedLrc, /^\[\d\d:\d\d\.\d\d\]<\d\d:\d\d\.\d\d>/m);
    const genius = (await q("genius")).json.data;
    assert.equal(genius.syncedLyrics, null);
    assert.match(genius.lyrics, /^\[Verse 1\]\n/);

    const inst = catalog().tracks.find((t) => t.lines.length === 0)!;
    const instAns = (await q("lrclib", inst)).json.data;
    assert.equal(instAns.instrumental, true);
    assert.equal(instAns.syncedLyrics, null);
    assert.equal((await q("genius", inst, "&fallback=false")).status, 404);

    const noLrclib = catalog().tracks.find((t) => t.lines.length && !t.lyrics.lrclib && t.lyrics.musixmatch)!;
    assert.equal((await q("lrclib", noLrclib, "&fallback=false")).status, 404);
    assert.equal((await q("lrclib", noLrclib)).json.data.provider, "musixmatch");
    assert.equal((await s.api("GET", "/lyrics?artist=No&title=Body")).status, 404);
  });
});
