import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { catalog } from "../src/catalog";
import { errorOf, newListener, Server, startServer } from "./helpers";

const TRACK_KEYS = [
  "artist",
  "artworkUrl",
  "createdAt",
  "durationMs",
  "id",
  "lastUsedAt",
  "normalizedQuery",
  "soundcloudUrl",
  "sourceProvider",
  "sourceTrackId",
  "streamUrl",
  "title",
  "updatedAt",
];
const PLAYLIST_KEYS = [
  "artworkUrl",
  "createdAt",
  "description",
  "id",
  "name",
  "sourceAuthor",
  "sourceCollectionId",
  "sourceCollectionType",
  "sourceCollectionUrl",
  "sourceProvider",
  "trackCount",
  "updatedAt",
];
const sc = catalog().tracks.filter((t) => t.provider === "soundcloud");
const uuidOf = (key: string) => catalog().tracks.find((t) => t.key === key)!.uuid;

describe("library", () => {
  let s: Server;
  let token: string;
  before(async () => {
    s = await startServer();
    token = (await newListener(s, "lib@zvk.test")).token;
  });
  after(async () => {
    await s.stop();
  });

  test("the demo listener starts with liked tracks, text entries and three playlists", async () => {
    const demo = await s.login();
    const liked = (await s.api("GET", "/liked-tracks", { token: demo })).json.data;
    assert.ok(liked.length >= 5);
    assert.deepEqual(Object.keys(liked[0]).sort(), TRACK_KEYS);
    assert.ok(liked.some((t: any) => t.sourceProvider === "spotify" && t.playbackMode === "widevine"));
    assert.ok(liked.every((t: any) => t.streamUrl.startsWith("https://") && t.artworkUrl.startsWith("https://")));
    const lists = (await s.api("GET", "/playlists", { token: demo })).json.data;
    assert.equal(lists.length, 3);
    assert.deepEqual(Object.keys(lists[0]).sort(), PLAYLIST_KEYS);
    assert.ok(lists.some((p: any) => p.sourceProvider === "deezer" && p.trackCount > 100));
    const txt = (await s.api("GET", "/library/txt-tracks", { token: demo })).json.data;
    assert.ok(txt.length >= 2 && txt.every((t: any) => "resolvedTrackId" in t));
    assert.ok(txt.some((t: any) => t.resolvedTrackId === null));
  });

  test("a listener sees only their own playlists", async () => {
    const demo = await s.login();
    const demoList = (await s.api("GET", "/playlists", { token: demo })).json.data[0];
    assert.deepEqual((await s.api("GET", "/playlists", { token })).json.data, []);
    assert.deepEqual(errorOf(await s.api("GET", `/playlists/${demoList.id}`, { token })), {
      status: 404,
      code: "NOT_FOUND",
      message: "Playlist was not found",
    });
    assert.equal((await s.api("DELETE", `/playlists/${demoList.id}`, { token })).status, 404);
    assert.equal((await s.api("GET", `/playlists/${demoList.id}`, { token: demo })).status, 200);
  });

  test("playlist life: create, add in batch, duplicates, metadata, reorder, remove, delete", async () => {
    const created = await s.api("POST", "/playlists", { token, body: { name: "Mine", description: "d" } });
    assert.equal(created.status, 201);
    const id = created.json.data.id;
    assert.equal(created.json.data.sourceProvider, "manual");
    const [a, b, c] = [sc[0].uuid, sc[1].uuid, sc[2].uuid];
    const batch = await s.api("POST", `/playlists/${id}/tracks/batch`, {
      token,
      body: { trackIds: [a, b, a], metadata: [{ trackId: b, artist: "Другой", title: "Заголовок" }] },
    });
    assert.deepEqual([batch.json.data.addedCount, batch.json.data.skippedCount, batch.json.data.playlist.trackCount], [2, 1, 2]);
    const again = await s.api("POST", `/playlists/${id}/tracks/batch`, { token, body: { trackIds: [a, c] } });
    assert.deepEqual([again.json.data.addedCount, again.json.data.skippedCount], [1, 1]);
    assert.deepEqual(errorOf(await s.api("POST", `/playlists/${id}/tracks`, { token, body: { trackId: a } })), {
      status: 409,
      code: "CONFLICT",
      message: "Track is already in playlist",
    });
    assert.deepEqual(
      errorOf(
        await s.api("POST", `/playlists/${id}/tracks/batch`, { token, body: { trackIds: ["00000000-0000-4000-8000-000000000000"] } }),
      ),
      { status: 404, code: "NOT_FOUND", message: "Track was not found" },
    );

    let full = (await s.api("GET", `/playlists/${id}`, { token })).json.data;
    assert.deepEqual(
      full.tracks.map((e: any) => e.track.id),
      [a, b, c],
    );
    assert.deepEqual([full.tracks[1].track.artist, full.tracks[1].track.title], ["Другой", "Заголовок"]);
    assert.ok(full.tracks.every((e: any) => e.track.available === true && typeof e.entryId === "string"));
    const entry = await s.api("POST", `/playlists/${id}/entries/${full.tracks[0].entryId}/resolve`, { token });
    assert.equal(entry.json.data.id, a);

    const reordered = await s.api("POST", `/playlists/${id}/tracks/reorder`, {
      token,
      body: {
        items: [
          { trackId: c, position: 0 },
          { trackId: a, position: 1 },
          { trackId: b, position: 2 },
        ],
      },
    });
    assert.deepEqual(
      reordered.json.data.playlist.tracks.map((e: any) => e.track.id),
      [c, a, b],
    );
    assert.deepEqual(
      errorOf(await s.api("POST", `/playlists/${id}/tracks/reorder`, { token, body: { items: [{ trackId: c, position: 0 }] } })),
      { status: 409, code: "CONFLICT", message: "Playlist tracks were not found" },
    );

    const meta = await s.api("PATCH", `/playlists/${id}/tracks/metadata`, {
      token,
      body: { items: [{ trackId: b, artist: "", title: "" }] },
    });
    assert.equal(meta.json.data.playlist.tracks[2].track.title, sc[1].title);

    assert.equal((await s.api("DELETE", `/playlists/${id}/tracks/${a}`, { token })).status, 204);
    assert.deepEqual(errorOf(await s.api("DELETE", `/playlists/${id}/tracks/${a}`, { token })), {
      status: 404,
      code: "NOT_FOUND",
      message: "Track was not found in playlist",
    });
    const removed = await s.api("DELETE", `/playlists/${id}/tracks/batch`, { token, body: { trackIds: [b] } });
    assert.equal(removed.json.data.playlist.trackCount, 1);

    const renamed = await s.api("PATCH", `/playlists/${id}`, { token, body: { name: "Renamed", description: "", artworkUrl: null } });
    assert.equal(renamed.json.data.name, "Renamed");
    assert.equal((await s.api("PATCH", `/playlists/${id}`, { token, body: { name: "  " } })).status, 400);
    assert.equal((await s.api("DELETE", `/playlists/${id}`, { token })).status, 204);
    assert.equal((await s.api("GET", `/playlists/${id}`, { token })).status, 404);
  });

  test("imports are idempotent, read-only and can be synced", async () => {
    const col = catalog().collections.find((c) => c.provider === "yandex" && c.kind === "album")!;
    const first = await s.api("POST", "/playlists/import-yandex", { token, body: { type: "album", id: col.id } });
    assert.equal(first.status, 201);
    const p = first.json.data;
    assert.deepEqual(
      [p.sourceProvider, p.sourceCollectionId, p.sourceCollectionType, p.trackCount, p.name],
      ["yandex", col.id, "album", col.trackKeys.length, col.title],
    );
    const second = await s.api("POST", "/playlists/import-yandex", { token, body: { type: "album", id: col.id } });
    assert.equal(second.json.data.id, p.id);
    assert.deepEqual(errorOf(await s.api("POST", `/playlists/${p.id}/tracks/batch`, { token, body: { trackIds: [sc[0].uuid] } })), {
      status: 403,
      code: "BAD_REQUEST",
      message: "Imported playlists cannot be edited",
    });
    const synced = await s.api("POST", `/playlists/${p.id}/sync`, { token });
    assert.equal(synced.json.data.trackCount, col.trackKeys.length);
    const scList = catalog().collections.find((c) => c.provider === "soundcloud" && c.kind === "playlist")!;
    const viaUrl = await s.api("POST", "/playlists/import-soundcloud", {
      token,
      body: { type: "playlist", id: "unknown", url: scList.url },
    });
    assert.equal(viaUrl.json.data.sourceCollectionId, scList.id);
    // An album is imported as an album by its type; a wrong type or an empty address finds nothing.
    const scAlbum = catalog().collections.find((c) => c.provider === "soundcloud" && c.kind === "album")!;
    const album = await s.api("POST", "/playlists/import-soundcloud", { token, body: { type: "album", id: scAlbum.id, url: "" } });
    assert.deepEqual([album.status, album.json.data.sourceCollectionId, album.json.data.sourceCollectionType], [201, scAlbum.id, "album"]);
    assert.deepEqual(
      errorOf(await s.api("POST", "/playlists/import-soundcloud", { token, body: { type: "playlist", id: scAlbum.id, url: "" } })),
      { status: 404, code: "NOT_FOUND", message: "Playlist was not found on SoundCloud" },
    );
    assert.deepEqual(
      errorOf(await s.api("POST", "/playlists/import-soundcloud", { token, body: { type: "album", id: "unknown", url: scList.url } })),
      { status: 404, code: "NOT_FOUND", message: "Album was not found on SoundCloud" },
    );
    assert.deepEqual(errorOf(await s.api("POST", "/playlists/import-soundcloud", { token, body: { type: "track", id: "1" } })), {
      status: 400,
      code: "VALIDATION_ERROR",
      message: "Unsupported SoundCloud collection type",
    });
    assert.deepEqual(errorOf(await s.api("POST", "/playlists/import-deezer", { token, body: { type: "playlist", id: "404" } })), {
      status: 404,
      code: "NOT_FOUND",
      message: "Playlist was not found",
    });
  });

  test("liked tracks: like, unlike, order and the local-entry refusals", async () => {
    const { token: t } = await newListener(s, "liker@zvk.test");
    const [a, b, c] = [uuidOf("so-01"), uuidOf("ya-20"), uuidOf("de-29")];
    for (const id of [a, b, c, a]) assert.equal((await s.api("PUT", `/liked-tracks/${id}`, { token: t })).status, 204);
    assert.deepEqual((await s.api("GET", "/liked-tracks/ids", { token: t })).json.data, [c, b, a]);
    const order = await s.api("POST", "/liked-tracks/reorder", {
      token: t,
      body: {
        items: [
          { trackId: a, position: 0 },
          { trackId: b, position: 1 },
          { trackId: c, position: 2 },
        ],
      },
    });
    assert.deepEqual(order.json.data, [a, b, c]);
    assert.deepEqual(errorOf(await s.api("POST", "/liked-tracks/reorder", { token: t, body: { items: [{ trackId: a, position: 0 }] } })), {
      status: 409,
      code: "CONFLICT",
      message: "Liked tracks reorder does not match the current list",
    });
    assert.equal((await s.api("DELETE", `/liked-tracks/${b}`, { token: t })).status, 204);
    assert.deepEqual(errorOf(await s.api("DELETE", `/liked-tracks/${b}`, { token: t })), {
      status: 404,
      code: "NOT_FOUND",
      message: "Track was not found in liked tracks",
    });
    assert.deepEqual(
      (await s.api("GET", "/liked-tracks", { token: t })).json.data.map((x: any) => x.id),
      [a, c],
    );
    assert.deepEqual(errorOf(await s.api("PUT", "/liked-tracks/local:abc", { token: t })), {
      status: 400,
      code: "LOCAL_TRACK",
      message: "Local TXT tracks cannot be liked",
    });
    assert.deepEqual(errorOf(await s.api("PUT", "/liked-tracks/00000000-0000-4000-8000-000000000000", { token: t })), {
      status: 404,
      code: "NOT_FOUND",
      message: "Track was not found",
    });
    assert.equal((await s.api("GET", "/liked-tracks", {})).status, 401);
  });

  test("text entries of the library and of playlists", async () => {
    const put = await s.api("PUT", "/library/txt-tracks", {
      token,
      body: {
        tracks: [
          { artist: "Night Ferry", title: "foghorn" },
          { artist: "Nobody", title: "Nothing" },
          { artist: "x", title: "" },
        ],
      },
    });
    const list = put.json.data.txtTracks;
    assert.equal(list.length, 2);
    assert.equal(list[0].resolvedTrackId, catalog().tracks.find((t) => t.title === "Foghorn")!.uuid);
    assert.ok(list[0].artworkUrl.startsWith("https://"));
    assert.equal(list[1].resolvedTrackId, null);
    const patched = await s.api("PATCH", `/library/txt-tracks/${list[1].id}`, {
      token,
      body: { artist: "Cobalt Avenue", title: "Blue Hour" },
    });
    assert.equal(patched.json.data.txtTrack.resolvedTrackId, catalog().tracks.find((t) => t.title === "Blue Hour")!.uuid);
    const art = await s.api("POST", `/library/txt-tracks/${list[1].id}/artwork`, { token });
    assert.ok(art.json.data.txtTrack.artworkUrl.startsWith("https://"));
    const reordered = await s.api("POST", "/library/txt-tracks/reorder", {
      token,
      body: {
        items: [
          { txtTrackId: list[1].id, position: 0 },
          { txtTrackId: list[0].id, position: 1 },
        ],
      },
    });
    assert.deepEqual(
      reordered.json.data.txtTracks.map((x: any) => x.id),
      [list[1].id, list[0].id],
    );

    const p = (await s.api("POST", "/playlists", { token, body: { name: "With text" } })).json.data;
    const fromLib = await s.api("POST", `/playlists/${p.id}/tracks/from-library-txt`, { token, body: { ids: [list[0].id, list[1].id] } });
    assert.deepEqual([fromLib.json.data.addedCount, fromLib.json.data.skippedCount], [2, 0]);
    const dup = await s.api("POST", `/playlists/${p.id}/tracks/from-library-txt`, { token, body: { ids: [list[0].id] } });
    assert.deepEqual([dup.json.data.addedCount, dup.json.data.skippedCount], [0, 1]);
    assert.deepEqual(errorOf(await s.api("POST", `/playlists/${p.id}/tracks/from-library-txt`, { token, body: { ids: ["nope"] } })), {
      status: 404,
      code: "NOT_FOUND",
      message: "TXT tracks were not found",
    });
    const full = (await s.api("GET", `/playlists/${p.id}`, { token })).json.data;
    assert.equal(full.txtTracks.length, 2);
    assert.ok("resolvedTrackId" in full.txtTracks[0].track);
    const txtId = full.txtTracks[0].track.id;
    await s.api("PUT", `/playlists/${p.id}/txt-tracks`, { token, body: { tracks: [{ artist: "A", title: "B" }] } });
    const afterPut = (await s.api("GET", `/playlists/${p.id}`, { token })).json.data;
    assert.deepEqual(
      afterPut.txtTracks.map((x: any) => x.track.title),
      ["B"],
    );
    assert.deepEqual(errorOf(await s.api("DELETE", `/playlists/${p.id}/txt-tracks/${txtId}`, { token })), {
      status: 404,
      code: "NOT_FOUND",
      message: "TXT track was not found",
    });
    assert.equal((await s.api("DELETE", `/playlists/${p.id}/txt-tracks`, { token })).status, 204);
    assert.equal((await s.api("DELETE", "/library/txt-tracks", { token })).status, 204);
    assert.deepEqual((await s.api("GET", "/library/txt-tracks", { token })).json.data, []);
  });
});
