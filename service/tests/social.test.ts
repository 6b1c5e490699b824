import assert from "node:assert/strict";
import crypto from "node:crypto";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { catalog } from "../src/catalog";
import { errorOf, newListener, Server, startServer } from "./helpers";

const byKey = (key: string) => catalog().tracks.find((t) => t.key === key)!;

describe("profiles, shares, statistics and updates", () => {
  let s: Server;
  let demo: string;
  let account: string;
  before(async () => {
    s = await startServer();
    demo = await s.login();
    account = (await s.api("GET", "/auth/me", { token: demo })).json.data.user.accountNumber;
  });
  after(async () => {
    await s.stop();
  });

  test("privacy settings decide what the public profile shows", async () => {
    const { token, user } = await newListener(s, "private@zvk.test");
    assert.deepEqual((await s.api("GET", "/auth/me/privacy", { token })).json.data, { libraryPublic: false, playlistsPublic: false });
    await s.api("PUT", `/liked-tracks/${byKey("so-01").uuid}`, { token });
    const prof = (await s.api("GET", `/users/${user.accountNumber}`)).json.data;
    assert.deepEqual(Object.keys(prof).sort(), [
      "accountNumber",
      "avatarUrl",
      "bannerPositionX",
      "bannerPositionY",
      "bannerUrl",
      "createdAt",
      "libraryPublic",
      "name",
      "playlistsPublic",
      "username",
    ]);
    assert.equal(prof.email, undefined);
    assert.deepEqual((await s.api("GET", `/users/${user.accountNumber}/counts`)).json.data, {
      library: { all: 0, liked: 0, txt: 0 },
      playlists: 0,
    });
    assert.equal((await s.api("GET", `/users/${user.accountNumber}/tracks?section=liked`)).status, 404);
    assert.equal((await s.api("GET", `/users/${user.accountNumber}/playlists`)).status, 404);
    const saved = await s.api("PATCH", "/auth/me/privacy", { token, body: { libraryPublic: true, playlistsPublic: false } });
    assert.deepEqual(saved.json.data, { libraryPublic: true, playlistsPublic: false });
    assert.equal((await s.api("PATCH", "/auth/me/privacy", { token, body: { libraryPublic: "yes" } })).status, 400);
    const liked = (await s.api("GET", `/users/${user.accountNumber}/tracks?section=liked`)).json.data;
    assert.equal(liked.items.length, 1);
    assert.equal(liked.items[0].source, "liked");
    assert.equal(liked.nextCursor, null);
    for (const bad of ["0123", "12345678901234567", "abc"]) assert.equal((await s.api("GET", `/users/${bad}`)).status, 404, bad);
  });

  test("public lists page with a cursor; entries resolve for signed-in viewers only", async () => {
    const lists = (await s.api("GET", `/users/${account}/playlists`)).json.data;
    const long = lists.items.find((p: any) => p.trackCount > 100);
    assert.ok(long);
    const head = (await s.api("GET", `/users/${account}/playlists/${long.id}`)).json.data;
    assert.equal(head.trackCount, long.trackCount);
    const seen: any[] = [];
    let next: string | null = "";
    let pages = 0;
    do {
      const suffix: string = next ? `?cursor=${encodeURIComponent(next)}` : "";
      const page: any = (await s.api("GET", `/users/${account}/playlists/${long.id}/tracks${suffix}`)).json.data;
      seen.push(...page.items);
      next = page.nextCursor ?? null;
      pages++;
    } while (next);
    assert.equal(seen.length, long.trackCount);
    assert.ok(pages >= 3);
    assert.equal(new Set(seen.map((x) => x.id)).size, seen.length);

    const entry = { id: seen[5].id, source: "playlist", playlistId: long.id };
    assert.deepEqual(errorOf(await s.api("POST", `/users/${account}/resolve`, { body: entry })), {
      status: 401,
      code: "UNAUTHORIZED",
      message: "Authorization token is required",
    });
    const { token } = await newListener(s, "viewer@zvk.test");
    const t = (await s.api("POST", `/users/${account}/resolve`, { token, body: entry })).json.data;
    assert.equal(t.title, seen[5].title);
    assert.match(t.id, /^[0-9a-f-]{36}$/);

    const txt = (await s.api("GET", `/users/${account}/tracks?section=txt`)).json.data.items;
    const resolvable = txt.find((x: any) => x.resolvedTrackId);
    const fromTxt = (await s.api("POST", `/users/${account}/resolve`, { token, body: { id: resolvable.id, source: "txt" } })).json.data;
    assert.equal(fromTxt.id, resolvable.resolvedTrackId);
    const unresolvable = txt.find((x: any) => !x.resolvedTrackId);
    assert.equal((await s.api("POST", `/users/${account}/resolve`, { token, body: { id: unresolvable.id, source: "txt" } })).status, 404);

    const counts = (await s.api("GET", `/users/${account}/counts`)).json.data;
    const all = (await s.api("GET", `/users/${account}/tracks?section=all`)).json.data.items;
    assert.equal(all.length, counts.library.all);
    assert.equal(counts.library.all, counts.library.liked + counts.library.txt);
    assert.equal(counts.playlists, lists.items.length);
  });

  test("membership tells the viewer which of the profile's liked tracks they like", async () => {
    const { token } = await newListener(s, "member@zvk.test");
    const liked = (await s.api("GET", `/users/${account}/tracks?section=liked`)).json.data.items;
    const mine = (await s.api("POST", `/users/${account}/resolve`, { token, body: { id: liked[1].id, source: "liked" } })).json.data;
    await s.api("PUT", `/liked-tracks/${mine.id}`, { token });
    const ids = [liked[0].id, liked[1].id, "unknown-entry"];
    const m = (await s.api("POST", `/users/${account}/membership`, { token, body: { ids } })).json.data;
    assert.equal(m.length, 2);
    assert.deepEqual(
      m.map((x: any) => [x.entryId, x.liked]),
      [
        [liked[0].id, false],
        [liked[1].id, true],
      ],
    );
    assert.equal(m[1].trackId, mine.id);
    assert.equal((await s.api("POST", `/users/${account}/membership`, { body: { ids } })).status, 401);
  });

  test("a share link opens the track, its playback and lyrics without credentials", async () => {
    const t = byKey("so-03");
    const made = await s.api("POST", "/shares", { token: demo, body: { trackId: t.uuid } });
    assert.equal(made.status, 201);
    const p: string = made.json.data.path;
    assert.match(p, /^share\/[0-9a-f]{32}$/);
    assert.equal((await s.api("POST", "/shares", { token: demo, body: { trackId: t.uuid } })).json.data.path, p);
    const id = p.split("/")[1];
    const shared = (await s.api("GET", `/shares/${id.toUpperCase()}`)).json.data;
    assert.deepEqual([shared.title, shared.artist, shared.durationMs], [t.title, t.artist, t.durationMs]);
    assert.ok(shared.artworkUrl.startsWith("https://"));
    const play = (await s.api("POST", `/shares/${id}/playback`)).json.data;
    assert.equal(play.type, t.form.startsWith("hls") ? "hls" : "progressive");
    assert.ok(Date.parse(play.expiresAt) > Date.now() + 60_000);
    assert.equal((await s.request("GET", play.streamUrl)).status, 200);
    const lyr = await s.api("GET", `/shares/${id}/lyrics`);
    assert.ok(lyr.status === 200 || lyr.status === 404);
    assert.equal((await s.api("GET", `/shares/${"0".repeat(32)}`)).status, 404);
    assert.equal((await s.api("POST", "/shares", { body: { trackId: t.uuid } })).status, 401);
    const drm = byKey("sp-13");
    const drmId = (await s.api("POST", "/shares", { token: demo, body: { trackId: drm.uuid } })).json.data.path.split("/")[1];
    const drmPlay = (await s.api("POST", `/shares/${drmId}/playback`)).json.data;
    assert.equal(drmPlay.streamUrl, null);
    assert.equal(drmPlay.drm.system, "com.widevine.alpha");
  });

  test("listening events are stored once and summed per period", async () => {
    const { token } = await newListener(s, "listener@zvk.test");
    const now = Date.now();
    const track = byKey("so-01").uuid;
    const playback = crypto.randomUUID();
    const ev = (type: string, agoMs: number, playedMs = 0) => ({
      id: crypto.randomUUID(),
      playbackId: playback,
      trackId: track,
      type,
      source: "player",
      occurredAt: new Date(now - agoMs).toISOString(),
      timezoneOffsetMinutes: 180,
      positionMs: 1000,
      durationMs: 21000,
      playedMs,
    });
    const events = [
      ev("play_start", 60_000),
      ev("progress", 50_000, 10_000),
      ev("progress", 40_000, 10_000),
      ev("play_complete", 39_000),
      ev("progress", 3 * 86400_000, 5_000),
      { id: "bad", type: "progress" },
    ];
    const first = (await s.api("POST", "/listening/events", { token, body: { events } })).json.data;
    assert.deepEqual(first, { accepted: 5, duplicates: 0, rejected: 1 });
    const again = (await s.api("POST", "/listening/events", { token, body: { events: events.slice(0, 2) } })).json.data;
    assert.deepEqual(again, { accepted: 0, duplicates: 2, rejected: 0 });

    const day = (await s.api("GET", "/listening/summary/period?range=day&timezoneOffsetMinutes=180", { token })).json.data;
    assert.deepEqual([day.totalListenedMs, day.playStarts, day.completions], [20_000, 1, 1]);
    assert.equal(day.timeSeries.length, 24);
    assert.equal(
      day.timeSeries.reduce((n: number, p: any) => n + p.listenedMs, 0),
      20_000,
    );
    for (const p of day.timeSeries) assert.equal(Date.parse(p.periodEnd) - Date.parse(p.periodStart), 3600_000);
    assert.equal(day.previousPeriod.totalListenedMs, 0);
    const week = (await s.api("GET", "/listening/summary/period?range=week&timezoneOffsetMinutes=180", { token })).json.data;
    assert.equal(week.totalListenedMs, 25_000);
    // Day buckets start at local midnight of the given offset.
    assert.equal(new Date(Date.parse(week.timeSeries[0].periodStart) + 180 * 60_000).getUTCHours(), 0);
    const all = (await s.api("GET", "/listening/summary/period?range=all&timezoneOffsetMinutes=0", { token })).json.data;
    assert.equal(all.totalListenedMs, 25_000);
    assert.equal((await s.api("GET", "/listening/summary/period?range=decade", { token })).status, 400);
    const other = (await s.api("GET", "/listening/summary/period?range=week", { token: demo })).json.data;
    assert.equal(other.totalListenedMs, 0);
  });

  test("the update endpoint offers a newer signed package, and nothing to the newest", async () => {
    assert.equal((await s.api("GET", "/desktop-update/linux/x86_64/1.0.0")).status, 204);
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zvk-update-"));
    const pkg = path.join(dir, "zvk_2.0.1_amd64.tar.gz");
    fs.writeFileSync(pkg, crypto.randomBytes(4096));
    execFileSync("minisign", ["-G", "-W", "-p", path.join(dir, "key.pub"), "-s", path.join(dir, "key.sec")], { stdio: "ignore" });
    execFileSync("minisign", ["-S", "-s", path.join(dir, "key.sec"), "-m", pkg], { stdio: "ignore" });
    const set = await s.request("POST", `${s.origin}/__test/update`, {
      body: { version: "2.0.1", notes: "Fixes", packagePath: pkg, signaturePath: pkg + ".minisig" },
    });
    assert.equal(set.status, 200);
    const m = await s.api("GET", "/desktop-update/linux/x86_64/1.0.0");
    assert.equal(m.status, 200);
    assert.deepEqual(Object.keys(m.json).sort(), ["notes", "platforms", "pub_date", "version"]);
    assert.equal(m.json.version, "2.0.1");
    const entry = m.json.platforms["linux-x86_64"];
    assert.equal(entry.signature, fs.readFileSync(pkg + ".minisig", "utf8"));
    const got = await s.request("GET", entry.url);
    assert.ok(got.body.equals(fs.readFileSync(pkg)));
    fs.writeFileSync(path.join(dir, "fetched"), got.body);
    fs.writeFileSync(path.join(dir, "fetched.minisig"), entry.signature);
    execFileSync("minisign", ["-V", "-p", path.join(dir, "key.pub"), "-m", path.join(dir, "fetched")], { stdio: "ignore" });
    for (const current of ["2.0.1", "2.1.0", "10.0.0"]) {
      assert.equal((await s.api("GET", `/desktop-update/linux/x86_64/${current}`)).status, 204, current);
    }
    assert.equal((await s.api("GET", "/desktop-update/linux/x86_64/2.0.0")).status, 200);
    fs.rmSync(dir, { recursive: true, force: true });
  });
});
