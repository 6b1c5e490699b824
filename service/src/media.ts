// Generates the fixture media with real encoders: sox for the audio, ffmpeg for every
// container, HLS form and cover image. Idempotent: a stamp file records what was made.
import { execFile } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { catalog, mediaTracks } from "./catalog";
import type { FixtureTrack } from "./fixtureTypes";

const run = promisify(execFile);

export const MEDIA_VERSION = 4;

export function stampText(): string {
  const c = catalog();
  const h = crypto.createHash("sha256");
  for (const t of mediaTracks()) h.update(`${t.key}:${t.form}:${t.durationMs};`);
  for (const a of c.art) h.update(a.key);
  return `zvk-media ${MEDIA_VERSION} ${h.digest("hex").slice(0, 16)}\n`;
}

export function mediaReady(dir: string): boolean {
  try {
    return fs.readFileSync(path.join(dir, ".stamp"), "utf8") === stampText();
  } catch {
    return false;
  }
}

// Where a track's playable media lives, relative to the media root.
export function mediaPath(t: FixtureTrack): { rel: string; hls: boolean; mime: string } {
  switch (t.form) {
    case "mp3":
      return { rel: `audio/${t.mediaKey}.mp3`, hls: false, mime: "audio/mpeg" };
    case "m4a":
      return { rel: `audio/${t.mediaKey}.m4a`, hls: false, mime: "audio/mp4" };
    case "ogg":
      return { rel: `audio/${t.mediaKey}.ogg`, hls: false, mime: "audio/ogg" };
    case "flac":
      return { rel: `audio/${t.mediaKey}.flac`, hls: false, mime: "audio/flac" };
    case "cenc":
      return { rel: `protected/${t.mediaKey}.mp4`, hls: false, mime: "audio/mp4" };
    default:
      return { rel: `hls/${t.mediaKey}/master.m3u8`, hls: true, mime: "application/vnd.apple.mpegurl" };
  }
}

export function hlsKeyBytes(mediaKey: string): Buffer {
  return crypto
    .createHash("sha256")
    .update("hls-key:" + mediaKey)
    .digest()
    .subarray(0, 16);
}

// Clear-key material of the protected (CENC) streams: fixed per track.
export function cencKey(mediaKey: string): { kid: string; key: string } {
  const h = crypto
    .createHash("sha256")
    .update("cenc:" + mediaKey)
    .digest("hex");
  return { kid: h.slice(0, 32), key: h.slice(32, 64) };
}

function soxChain(t: FixtureTrack): string[] {
  const args: string[] = [];
  const seg = (ms: number, freq: number, vol: number) => {
    const s = (ms / 1000).toFixed(3);
    if (args.length) args.push(":");
    args.push("synth", s, "sine", String(freq), "fade", "q", "0.01", s, "0.04", "vol", String(vol));
  };
  if (!t.lines.length) {
    // Instrumental: slow chord tones with no words.
    const notes = [220, 277.18, 329.63, 440, 329.63, 277.18];
    let left = t.durationMs;
    for (let i = 0; left > 0; i++) {
      const ms = Math.min(2000, left);
      seg(ms, notes[i % notes.length], 0.35);
      left -= ms;
    }
    return args;
  }
  let at = 0;
  for (const line of t.lines) {
    for (const w of line.words) {
      if (w.startMs > at) seg(w.startMs - at, 110, 0.12);
      seg(w.endMs - w.startMs, w.freq, 0.55);
      at = w.endMs;
    }
  }
  if (t.durationMs > at) seg(t.durationMs - at, 110, 0.12);
  return args;
}

async function ff(...args: string[]) {
  await run("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]);
}

async function makeTrack(dir: string, t: FixtureTrack) {
  const tmp = path.join(dir, "tmp");
  const wav = path.join(tmp, `${t.mediaKey}.wav`);
  await run("sox", ["-n", "-r", "44100", "-c", "2", "-b", "16", wav, ...soxChain(t)]);
  const meta = ["-metadata", `title=${t.title}`, "-metadata", `artist=${t.artist}`];
  const audio = path.join(dir, "audio");
  switch (t.form) {
    case "mp3":
      await ff("-i", wav, "-c:a", "libmp3lame", "-b:a", "128k", ...meta, path.join(audio, `${t.mediaKey}.mp3`));
      break;
    case "m4a":
      await ff("-i", wav, "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", ...meta, path.join(audio, `${t.mediaKey}.m4a`));
      break;
    case "ogg":
      await ff("-i", wav, "-c:a", "libvorbis", "-q:a", "4", ...meta, path.join(audio, `${t.mediaKey}.ogg`));
      break;
    case "flac":
      await ff("-i", wav, "-c:a", "flac", ...meta, path.join(audio, `${t.mediaKey}.flac`));
      break;
    case "cenc": {
      const { kid, key } = cencKey(t.mediaKey);
      await ff(
        "-i",
        wav,
        "-c:a",
        "aac",
        "-b:a",
        "128k",
        "-movflags",
        "+frag_keyframe+empty_moov+default_base_moof",
        "-encryption_scheme",
        "cenc-aes-ctr",
        "-encryption_key",
        key,
        "-encryption_kid",
        kid,
        ...meta,
        path.join(dir, "protected", `${t.mediaKey}.mp4`),
      );
      break;
    }
    default: {
      const out = path.join(dir, "hls", t.mediaKey);
      fs.mkdirSync(out, { recursive: true });
      const common = ["-i", wav, "-c:a", "aac", "-b:a", "128k", "-f", "hls", "-hls_time", "4", "-hls_playlist_type", "vod"];
      let version = 3;
      const variants = ['#EXT-X-STREAM-INF:BANDWIDTH=140000,AVERAGE-BANDWIDTH=130000,CODECS="mp4a.40.2"', "index.m3u8"];
      if (t.form === "hls-fmp4") {
        version = 7;
        await ff(
          ...common,
          "-hls_segment_type",
          "fmp4",
          "-hls_fmp4_init_filename",
          "init.mp4",
          "-hls_segment_filename",
          path.join(out, "seg_%03d.m4s"),
          path.join(out, "index.m3u8"),
        );
        // A second, lower variant: players and downloaders must choose between them.
        await ff(
          "-i",
          wav,
          "-c:a",
          "aac",
          "-b:a",
          "64k",
          "-f",
          "hls",
          "-hls_time",
          "4",
          "-hls_playlist_type",
          "vod",
          "-hls_segment_type",
          "fmp4",
          "-hls_fmp4_init_filename",
          "low_init.mp4",
          "-hls_segment_filename",
          path.join(out, "low_%03d.m4s"),
          path.join(out, "low.m3u8"),
        );
        variants.unshift('#EXT-X-STREAM-INF:BANDWIDTH=72000,CODECS="mp4a.40.2"', "low.m3u8");
      } else if (t.form === "hls-mp3") {
        // Packed audio: plain MP3 segments.
        await ff(
          "-i",
          wav,
          "-c:a",
          "libmp3lame",
          "-b:a",
          "128k",
          "-f",
          "segment",
          "-segment_time",
          "4",
          "-segment_list",
          path.join(out, "index.m3u8"),
          "-segment_list_type",
          "m3u8",
          "-segment_format",
          "mp3",
          path.join(out, "seg_%03d.mp3"),
        );
        variants[0] = '#EXT-X-STREAM-INF:BANDWIDTH=140000,CODECS="mp4a.40.34"';
      } else if (t.form === "hls-aes") {
        fs.writeFileSync(path.join(out, "key.bin"), hlsKeyBytes(t.mediaKey));
        const iv = crypto
          .createHash("md5")
          .update("iv:" + t.mediaKey)
          .digest("hex");
        const info = path.join(tmp, `${t.mediaKey}.keyinfo`);
        fs.writeFileSync(info, `key.bin\n${path.join(out, "key.bin")}\n${iv}\n`);
        await ff(
          ...common,
          "-hls_key_info_file",
          info,
          "-hls_segment_filename",
          path.join(out, "seg_%03d.ts"),
          path.join(out, "index.m3u8"),
        );
      } else {
        await ff(...common, "-hls_segment_filename", path.join(out, "seg_%03d.ts"), path.join(out, "index.m3u8"));
      }
      fs.writeFileSync(
        path.join(out, "master.m3u8"),
        ["#EXTM3U", `#EXT-X-VERSION:${version}`, "#EXT-X-INDEPENDENT-SEGMENTS", ...variants, ""].join("\n"),
      );
    }
  }
  fs.rmSync(wav, { force: true });
}

async function makeArt(dir: string, a: { key: string; c0: string; c1: string }, index: number) {
  const s = 480;
  const box = 80 + ((index * 53) % 200);
  await ff(
    "-f",
    "lavfi",
    "-i",
    `gradients=s=${s}x${s}:c0=${a.c0}:c1=${a.c1}:x0=0:y0=0:x1=${s}:y1=${s}:duration=1,` +
      `drawbox=x=${box}:y=${box}:w=${s - 2 * box}:h=${s - 2 * box}:color=white@0.35:t=fill`,
    "-frames:v",
    "1",
    "-q:v",
    "4",
    path.join(dir, "art", `${a.key}.jpg`),
  );
}

async function pool<T>(items: T[], limit: number, fn: (item: T, i: number) => Promise<void>) {
  let next = 0;
  const workers = Array.from({ length: Math.min(limit, items.length) }, async () => {
    while (next < items.length) {
      const i = next++;
      await fn(items[i], i);
    }
  });
  await Promise.all(workers);
}

// Builds the media folder when it is missing or stale; safe against a concurrent run.
export async function ensureMedia(dir: string, log: (msg: string) => void = () => {}): Promise<void> {
  if (mediaReady(dir)) return;
  const parent = path.dirname(dir);
  fs.mkdirSync(parent, { recursive: true });
  const work = fs.mkdtempSync(path.join(parent, ".media-"));
  try {
    for (const sub of ["audio", "hls", "art", "protected", "tmp"]) fs.mkdirSync(path.join(work, sub));
    log(`generating fixture media in ${dir}`);
    const c = catalog();
    const cores = Math.max(2, Math.min(8, require("node:os").cpus().length));
    await pool(mediaTracks(), cores, (t) => makeTrack(work, t));
    await pool(c.art, cores, (a, i) => makeArt(work, a, i));
    fs.rmSync(path.join(work, "tmp"), { recursive: true, force: true });
    fs.writeFileSync(path.join(work, ".stamp"), stampText());
    if (mediaReady(dir)) return; // someone else finished meanwhile
    fs.rmSync(dir, { recursive: true, force: true });
    fs.renameSync(work, dir);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}
