import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { promisify } from "node:util";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { catalog, mediaTracks } from "../src/catalog";
import { servicePaths } from "../src/config";
import { mediaPath } from "../src/media";
import { Server, startServer } from "./helpers";

const media = servicePaths({ ...process.env, ZVK_SERVICE_HOME: process.env.ZVK_SERVICE_HOME || "" }).media;

const run = promisify(execFile);

async function ffprobe(file: string): Promise<any> {
  // Local AES-128 playlists name their key file "key.bin", which ffprobe only opens when allowed.
  const hls = file.endsWith(".m3u8") ? ["-allowed_extensions", "ALL"] : [];
  const { stdout } = await run("ffprobe", ["-v", "error", ...hls, "-print_format", "json", "-show_format", "-show_streams", file]);
  return JSON.parse(stdout);
}

// ffprobe starts slowly; probe several files at once.
async function probeAll<T>(items: T[], fn: (item: T) => Promise<void>) {
  for (let i = 0; i < items.length; i += 8) await Promise.all(items.slice(i, i + 8).map(fn));
}

describe("generated media", () => {
  test("ffprobe reads every track's media with the length the catalog states", async () => {
    const forms = new Set<string>();
    await probeAll(mediaTracks(), async (t) => {
      const m = mediaPath(t);
      const info = await ffprobe(path.join(media, m.rel));
      const audio = info.streams.find((x: any) => x.codec_type === "audio");
      assert.ok(audio, `${m.rel} has an audio stream`);
      const seconds = Number(info.format.duration);
      assert.ok(Math.abs(seconds - t.durationMs / 1000) < 0.5, `${m.rel}: ${seconds}s vs ${t.durationMs}ms`);
      forms.add(t.form);
    });
    assert.deepEqual([...forms].sort(), ["cenc", "flac", "hls-aes", "hls-fmp4", "hls-mp3", "hls-ts", "m4a", "mp3", "ogg"]);
  });

  test("HLS forms have a master playlist, fMP4 an init segment, AES-128 a key", () => {
    const hls = mediaTracks().filter((t) => t.form.startsWith("hls-"));
    for (const t of hls) {
      const dir = path.join(media, "hls", t.mediaKey);
      const master = fs.readFileSync(path.join(dir, "master.m3u8"), "utf8");
      assert.match(master, /#EXT-X-STREAM-INF:BANDWIDTH=140000.*\nindex\.m3u8/);
      if (t.form === "hls-fmp4") assert.match(master, /#EXT-X-STREAM-INF:BANDWIDTH=72000.*\nlow\.m3u8/);
      const index = fs.readFileSync(path.join(dir, "index.m3u8"), "utf8");
      assert.match(index, /#EXT-X-ENDLIST/);
      if (t.form === "hls-fmp4") assert.match(index, /#EXT-X-MAP:URI="init\.mp4"/);
      if (t.form === "hls-aes") {
        assert.match(index, /#EXT-X-KEY:METHOD=AES-128,URI="key\.bin",IV=0x[0-9a-f]{32}/i);
        assert.equal(fs.statSync(path.join(dir, "key.bin")).size, 16);
      }
      if (t.form === "hls-ts" || t.form === "hls-aes") assert.match(index, /seg_000\.ts/);
      if (t.form === "hls-mp3") assert.match(index, /seg_000\.mp3/);
    }
  });

  test("ffprobe reads every media playlist of every HLS variant", async () => {
    const lists = fs.readdirSync(path.join(media, "hls")).flatMap((d) =>
      fs
        .readdirSync(path.join(media, "hls", d))
        .filter((f) => f.endsWith(".m3u8"))
        .map((f) => path.join(media, "hls", d, f)),
    );
    assert.ok(lists.length > mediaTracks().filter((t) => t.form.startsWith("hls-")).length * 2);
    await probeAll(lists, async (file) => {
      const info = await ffprobe(file);
      assert.ok(
        info.streams.some((x: any) => x.codec_type === "audio"),
        file,
      );
      assert.ok(Number(info.format.duration) > 10, file);
    });
  });

  test("every cover image is a readable JPEG", async () => {
    await probeAll(catalog().art, async (a) => {
      const info = await ffprobe(path.join(media, "art", `${a.key}.jpg`));
      assert.equal(info.streams[0].codec_name, "mjpeg");
    });
  });
});

describe("media over HTTPS", () => {
  let s: Server;
  const mp3 = mediaTracks().find((t) => t.form === "mp3")!;
  const size = () => fs.statSync(path.join(media, mediaPath(mp3).rel)).size;
  before(async () => {
    s = await startServer();
  });
  after(async () => {
    await s.stop();
  });

  test("byte ranges answer 206 with Content-Range, and 416 past the end", async () => {
    const url = `${s.origin}/media/${mediaPath(mp3).rel}`;
    const total = size();
    const cases: [string, number, string | undefined, number][] = [
      ["bytes=0-99", 206, `bytes 0-99/${total}`, 100],
      [`bytes=${total - 10}-`, 206, `bytes ${total - 10}-${total - 1}/${total}`, 10],
      ["bytes=-20", 206, `bytes ${total - 20}-${total - 1}/${total}`, 20],
      [`bytes=100-${total + 500}`, 206, `bytes 100-${total - 1}/${total}`, total - 100],
      [`bytes=${total}-`, 416, `bytes */${total}`, 0],
    ];
    for (const [range, status, contentRange, length] of cases) {
      const a = await s.request("GET", url, { headers: { Range: range } });
      assert.equal(a.status, status, range);
      assert.equal(a.headers["content-range"], contentRange, range);
      assert.equal(a.body.length, length, range);
    }
    const whole = await s.request("GET", url, { headers: { Origin: "zvk-app://localhost" } });
    assert.equal(whole.status, 200);
    assert.equal(whole.body.length, total);
    assert.equal(whole.headers["accept-ranges"], "bytes");
    assert.equal(whole.headers["content-type"], "audio/mpeg");
    assert.equal(whole.headers["access-control-allow-origin"], "zvk-app://localhost");
  });

  test("curl with the printed CA gets 206 and the right Content-Range", () => {
    const url = `${s.origin}/media/${mediaPath(mp3).rel}`;
    const out = execFileSync("curl", ["-sS", "--cacert", s.caFile, "-r", "1000-1999", "-o", "/dev/null", "-D", "-", url], {
      encoding: "utf8",
    });
    assert.match(out, /^HTTP\/[\d.]+ 206/);
    assert.match(out, new RegExp(`content-range: bytes 1000-1999/${size()}`, "i"));
  });

  test("signed playback links work until they expire, and cannot be forged", async () => {
    const token = await s.login();
    const ya = catalog().tracks.find((t) => t.provider === "yandex" && t.form === "mp3")!;
    const session = await s.api("POST", `/tracks/${ya.uuid}/yandex-playback`, { token });
    assert.equal(session.status, 200);
    const link = new URL(session.json.data.streamUrl);
    assert.equal((await s.request("GET", link.toString(), { headers: { Range: "bytes=0-9" } })).status, 206);
    link.searchParams.set("sig", "0".repeat(32));
    assert.equal((await s.request("GET", link.toString())).status, 403);
    link.searchParams.set("exp", "1000");
    assert.equal((await s.request("GET", link.toString())).status, 403);
  });

  test("the service's own stream links serve audio or redirect to the HLS master", async () => {
    const legacy = catalog().tracks.find((t) => t.key === "so-02")!;
    const a = await s.request("GET", `${s.origin}/tracks/${legacy.uuid}/stream`, { headers: { Range: "bytes=0-3" } });
    assert.equal(a.status, 206);
    const hls = catalog().tracks.find((t) => t.key === "so-05")!;
    const b = await s.request("GET", `${s.origin}/tracks/${hls.uuid}/stream.m3u8`);
    assert.equal(b.status, 302);
    assert.equal(b.headers.location, `${s.origin}/media/hls/${hls.mediaKey}/master.m3u8`);
    const c = await s.request("GET", `${s.origin}/tracks/00000000-0000-4000-8000-000000000000/stream`);
    assert.equal(c.status, 404);
  });

  test("ffprobe plays an HLS master over HTTPS with the printed CA", () => {
    const t = mediaTracks().find((x) => x.form === "hls-aes")!;
    const out = execFileSync(
      "ffprobe",
      [
        "-v",
        "error",
        "-ca_file",
        s.caFile,
        "-show_entries",
        "format=duration",
        "-of",
        "csv=p=0",
        `${s.origin}/media/hls/${t.mediaKey}/master.m3u8`,
      ],
      { encoding: "utf8" },
    );
    assert.ok(Math.abs(Number(out.trim()) - t.durationMs / 1000) < 1, out);
  });
});
