import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { catalog } from "../src/catalog";
import { DISCOGRAPHY_ARTIST, DISCOGRAPHY_SIZE } from "../src/discography";
import { Server, startServer } from "./helpers";

describe("the artist with a long discography", () => {
  let s: Server;
  let artistId: string;
  before(async () => {
    s = await startServer();
    artistId = catalog().artists.find((a) => a.name === DISCOGRAPHY_ARTIST)!.id;
  });
  after(async () => {
    await s.stop();
  });

  test("is found by name and lists nine releases", async () => {
    const found = await s.api("GET", `/spotify/search?q=${encodeURIComponent(DISCOGRAPHY_ARTIST)}&limit=50`);
    assert.deepEqual(
      found.json.data.artists.items.map((a: { id: string }) => a.id),
      [artistId],
    );
    const artist = await s.api("GET", `/spotify/artist/${artistId}`);
    assert.equal(artist.status, 200);
    assert.equal(artist.json.data.albums.length, DISCOGRAPHY_SIZE);
    const album = artist.json.data.albums[8];
    const opened = await s.api("GET", `/spotify/album/${album.id}`);
    assert.equal(opened.json.data.tracks.length, 1);
  });

  test("each track sort answers its own page of the artist's tracks", async () => {
    const order = async (sort: string) =>
      (await s.api("GET", `/spotify/artist/${artistId}?trackSort=${sort}`)).json.data.artistTracks.map((t: { title: string }) => t.title);
    const tape = (n: number) => `Archive Tape ${n}`;
    assert.deepEqual(await order("newest"), [9, 8, 7, 6, 5].map(tape));
    assert.deepEqual(await order("oldest"), [1, 2, 3, 4, 5].map(tape));
    assert.deepEqual(await order("popular"), [2, 6, 4, 8, 1].map(tape));
  });

  test("its tracks reuse generated audio and covers", () => {
    const c = catalog();
    const own = c.tracks.filter((t) => t.artist === DISCOGRAPHY_ARTIST);
    assert.equal(own.length, DISCOGRAPHY_SIZE);
    const media = new Set(c.tracks.filter((t) => t.mediaKey === t.key).map((t) => t.key));
    const art = new Set(c.art.map((a) => a.key));
    for (const t of own) {
      assert.notEqual(t.mediaKey, t.key);
      assert.ok(media.has(t.mediaKey), t.key);
      assert.ok(art.has(t.artKey), t.key);
    }
  });
});

describe("a Yandex Music user playlist", () => {
  let s: Server;
  let token: string;
  before(async () => {
    s = await startServer();
    token = await s.login();
  });
  after(async () => {
    await s.stop();
  });

  test("is found and imported by its owner:number id", async () => {
    const fixture = catalog().collections.find((c) => c.provider === "yandex" && c.kind === "playlist")!;
    const named = `yamusic-user:${fixture.id}`;
    const got = await s.api("GET", `/yandex/playlist/${encodeURIComponent(named)}`);
    assert.equal(got.status, 200);
    assert.equal(got.json.data.title, fixture.title);
    const imported = await s.api("POST", "/playlists/import-yandex", { token, body: { type: "playlist", id: named } });
    assert.equal(imported.status, 201, JSON.stringify(imported.json));
    assert.equal(imported.json.data.sourceCollectionId, fixture.id);
    assert.equal((await s.api("GET", `/yandex/playlist/other:${fixture.id}9`)).status, 404);
  });
});
