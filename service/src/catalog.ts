// The fixture catalog: artists, albums, playlists and tracks of the four providers.
// Everything is derived deterministically, so ids stay stable across runs and machines.
import crypto from "node:crypto";
import { addDiscography } from "./discography";
import type {
  Catalog,
  FixtureArtist,
  FixtureCollection,
  FixtureTrack,
  Line,
  LyricsSources,
  MediaForm,
  Provider,
  Word,
} from "./fixtureTypes";

export const PROVIDERS: Provider[] = ["soundcloud", "spotify", "yandex", "deezer"];

export function stableUuid(name: string): string {
  const h = crypto
    .createHash("sha1")
    .update("zvk-fixture:" + name)
    .digest();
  h[6] = (h[6] & 0x0f) | 0x50;
  h[8] = (h[8] & 0x3f) | 0x80;
  const x = h.subarray(0, 16).toString("hex");
  return `${x.slice(0, 8)}-${x.slice(8, 12)}-${x.slice(12, 16)}-${x.slice(16, 20)}-${x.slice(20)}`;
}

function rng(seed: string) {
  let s = crypto.createHash("md5").update(seed).digest().readUInt32LE(0) || 1;
  return () => {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    return (s >>> 0) / 0x100000000;
  };
}

function slugify(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-|-$/g, "");
}

const EN_WORDS = [
  "night",
  "river",
  "light",
  "city",
  "fading",
  "echo",
  "signal",
  "morning",
  "glass",
  "ocean",
  "wire",
  "silver",
  "shadow",
  "golden",
  "falling",
  "street",
  "window",
  "winter",
  "paper",
  "static",
  "highway",
  "lantern",
  "distant",
  "orbit",
  "velvet",
  "tide",
  "ember",
  "quiet",
  "neon",
  "harbor",
];
const RU_WORDS = [
  "ночь",
  "река",
  "свет",
  "город",
  "тихо",
  "эхо",
  "ветер",
  "утро",
  "стекло",
  "море",
  "провод",
  "серебро",
  "тень",
  "золото",
  "падать",
  "улица",
  "окно",
  "зима",
  "бумага",
  "звезда",
  "дорога",
  "фонарь",
  "далеко",
  "небо",
  "бархат",
  "волна",
  "искра",
  "снег",
  "огонь",
  "гавань",
];
// A pentatonic scale: every sung word is one tone, so timings can be heard.
const SCALE = [261.63, 293.66, 329.63, 392.0, 440.0, 523.25, 587.33, 659.25, 783.99, 880.0];

const WORD_MS = 600;
const LINE_GAP_MS = 900;
const OUTRO_MS = 2000;

function makeLines(seed: string, russian: boolean, count: number, introMs: number): Line[] {
  const rand = rng(seed);
  const vocab = russian ? RU_WORDS : EN_WORDS;
  const lines: Line[] = [];
  let t = introMs;
  for (let i = 0; i < count; i++) {
    const n = 3 + Math.floor(rand() * 3);
    const words: Word[] = [];
    const start = t;
    for (let j = 0; j < n; j++) {
      const w = vocab[Math.floor(rand() * vocab.length)];
      const text = j === 0 ? w[0].toUpperCase() + w.slice(1) : w;
      words.push({ text, startMs: t, endMs: t + WORD_MS - 100, freq: SCALE[Math.floor(rand() * SCALE.length)] });
      t += WORD_MS;
    }
    lines.push({ text: words.map((w) => w.text).join(" "), startMs: start, endMs: t - 100, words });
    t += LINE_GAP_MS;
  }
  return lines;
}

interface ArtistSpec {
  key: string;
  provider: Provider;
  name: string;
  russian?: boolean;
  albums: { title: string; tracks: string[]; year: number }[];
  singles?: string[];
}

const ARTISTS: ArtistSpec[] = [
  {
    key: "lumen-drift",
    provider: "soundcloud",
    name: "Lumen Drift",
    albums: [{ title: "Low Tide", year: 2021, tracks: ["Harbor Lights", "Slow Current", "Salt Air", "Undertow"] }],
    singles: ["Night Swim"],
  },
  {
    key: "night-ferry",
    provider: "soundcloud",
    name: "Night Ferry",
    albums: [{ title: "Crossing", year: 2022, tracks: ["Last Boat", "Foghorn", "Pier Nine"] }],
    singles: ["Deck Lamps", "Quiet Engine"],
  },
  { key: "cobalt-avenue", provider: "soundcloud", name: "Cobalt Avenue", albums: [], singles: ["Blue Hour", "Streetcar"] },
  {
    key: "aurora-fields",
    provider: "spotify",
    name: "Aurora Fields",
    albums: [{ title: "Polar Days", year: 2020, tracks: ["Northern Road", "White Sky", "Ice Choir"] }],
    singles: ["Borealis"],
  },
  {
    key: "static-hearts",
    provider: "spotify",
    name: "Static Hearts",
    albums: [{ title: "Interference", year: 2023, tracks: ["Radio Silence", "Tuning", "Carrier Wave"] }],
  },
  {
    key: "belye-nochi",
    provider: "yandex",
    name: "Белые Ночи",
    russian: true,
    albums: [{ title: "Разводные мосты", year: 2019, tracks: ["Нева", "Разводные мосты", "Фонари", "Летний сад"] }],
    singles: ["Васильевский"],
  },
  {
    key: "severny-veter",
    provider: "yandex",
    name: "Северный Ветер",
    russian: true,
    albums: [{ title: "Полярный круг", year: 2021, tracks: ["Мурманск", "Северное сияние", "Тундра"] }],
    singles: ["Иней"],
  },
  {
    key: "paper-moons",
    provider: "deezer",
    name: "Paper Moons",
    albums: [{ title: "Origami", year: 2018, tracks: ["Folded Sky", "Crane", "Paper Boat", "Lanterns"] }],
    singles: ["Moon Cut"],
  },
  {
    key: "velvet-engine",
    provider: "deezer",
    name: "Velvet Engine",
    albums: [{ title: "Overdrive", year: 2022, tracks: ["Ignition", "Piston Heart", "Gearshift"] }],
    singles: ["Idle"],
  },
];

const FORMS_BY_PROVIDER: Record<Provider, MediaForm[]> = {
  soundcloud: ["mp3", "m4a", "ogg", "flac", "hls-fmp4", "hls-ts", "hls-aes", "mp3"],
  spotify: ["cenc"],
  yandex: ["mp3", "hls-ts", "m4a", "hls-aes", "flac", "hls-mp3"],
  deezer: ["mp3", "flac", "hls-fmp4", "ogg", "m4a"],
};

const PALETTE = [
  ["0x1d3557", "0xe63946"],
  ["0x264653", "0x2a9d8f"],
  ["0x3d405b", "0xf2cc8f"],
  ["0x22223b", "0x9a8c98"],
  ["0x003049", "0xfcbf49"],
  ["0x2b2d42", "0x8d99ae"],
  ["0x540b0e", "0xe09f3e"],
  ["0x0b132b", "0x5bc0be"],
  ["0x283618", "0xdda15e"],
  ["0x370617", "0xf48c06"],
  ["0x10002b", "0xc77dff"],
  ["0x03045e", "0x00b4d8"],
];

function providerId(provider: Provider, name: string): string {
  const h = crypto
    .createHash("sha256")
    .update(provider + ":" + name)
    .digest();
  if (provider === "spotify") {
    const alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    let s = "";
    for (let i = 0; i < 22; i++) s += alphabet[h[i] % 62];
    return s;
  }
  const n = h.readUInt32BE(0) % 90000000;
  return String(10000000 + n);
}

export const MARATHON_SIZE = 130;

let cached: Catalog | null = null;

export function catalog(): Catalog {
  if (cached) return cached;
  const tracks: FixtureTrack[] = [];
  const artists: FixtureArtist[] = [];
  const collections: FixtureCollection[] = [];
  const art: Catalog["art"] = [];
  const addArt = (key: string) => {
    const [c0, c1] = PALETTE[art.length % PALETTE.length];
    art.push({ key, c0, c1 });
    return key;
  };
  const formIndex: Record<Provider, number> = { soundcloud: 0, spotify: 0, yandex: 0, deezer: 0 };
  let n = 0;

  for (const a of ARTISTS) {
    const artistArt = addArt(`artist-${a.key}`);
    const artist: FixtureArtist = {
      key: a.key,
      provider: a.provider,
      id: a.provider === "soundcloud" ? providerId(a.provider, "artist:" + a.key) : providerId(a.provider, "artist:" + a.key),
      name: a.name,
      slug: a.provider === "soundcloud" ? a.key : null,
      description: a.russian ? `${a.name} — группа из северной столицы.` : `${a.name} makes quiet electronic music.`,
      artKey: artistArt,
    };
    artists.push(artist);
    const makeTrack = (title: string, albumKey: string | null, artKey: string, year: number) => {
      n++;
      const key = `${a.provider.slice(0, 2)}-${String(n).padStart(2, "0")}`;
      const forms = FORMS_BY_PROVIDER[a.provider];
      const form = forms[formIndex[a.provider]++ % forms.length];
      const introMs = n % 3 === 0 ? 4000 : 1500;
      const instrumental = title === "Quiet Engine" || title === "Тундра";
      const lines = instrumental ? [] : makeLines(key, !!a.russian, 5 + (n % 3), introMs);
      const lastEnd = lines.length ? lines[lines.length - 1].endMs : 24000;
      const durationMs = lastEnd + OUTRO_MS;
      const slug = a.provider === "soundcloud" ? slugify(title) : null;
      const t: FixtureTrack = {
        key,
        uuid: stableUuid("track:" + key),
        provider: a.provider,
        sourceTrackId: providerId(a.provider, "track:" + key),
        artistKey: a.key,
        artist: a.name,
        title,
        albumKey,
        mediaKey: key,
        form,
        durationMs,
        introMs,
        lines,
        // Some tracks lack a source, so the page's fallback order is exercised.
        lyrics: {
          lrclib: !instrumental ? n % 5 !== 1 : true,
          musixmatch: !instrumental && n % 4 !== 2,
          genius: !instrumental && n % 3 !== 1,
        },
        slug,
        soundcloudUrl: slug ? `https://soundcloud.com/${a.key}/${slug}` : null,
        popularity: 1000 - ((n * 37) % 1000),
        releasedAt: `${year}-0${1 + (n % 9)}-1${n % 10}T12:00:00.000Z`,
        artKey,
      };
      tracks.push(t);
      return t;
    };
    for (const al of a.albums) {
      const albumKey = `album-${a.key}-${slugify(al.title) || crypto.createHash("md5").update(al.title).digest("hex").slice(0, 8)}`;
      const artKey = addArt(albumKey);
      const keys = al.tracks.map((title) => makeTrack(title, albumKey, artKey, al.year).key);
      collections.push({
        key: albumKey,
        provider: a.provider,
        kind: "album",
        id: providerId(a.provider, albumKey),
        title: al.title,
        author: a.name,
        artistKey: a.key,
        description: `${al.year} · ${keys.length} tracks`,
        trackKeys: keys,
        artKey,
        url: "",
      });
    }
    for (const title of a.singles || []) makeTrack(title, null, artistArt, 2024);
  }

  // Filler tracks for the long playlist: their own ids, audio shared with the Deezer tracks.
  const deezerTracks = tracks.filter((t) => t.provider === "deezer");
  const fillerArt = addArt("playlist-deezer-marathon");
  const marathon: string[] = [];
  for (let i = 1; i <= MARATHON_SIZE; i++) {
    const base = deezerTracks[(i - 1) % deezerTracks.length];
    const key = `dz-m${String(i).padStart(3, "0")}`;
    tracks.push({
      ...base,
      key,
      uuid: stableUuid("track:" + key),
      sourceTrackId: providerId("deezer", "track:" + key),
      title: `Marathon ${String(i).padStart(3, "0")}`,
      albumKey: null,
      lyrics: { lrclib: false, musixmatch: false, genius: false },
      popularity: 10,
      artKey: fillerArt,
      mediaKey: base.mediaKey,
    });
    marathon.push(key);
  }

  const pick = (provider: Provider, count: number, offset = 0) =>
    tracks
      .filter((t) => t.provider === provider && !t.key.includes("-m"))
      .slice(offset, offset + count)
      .map((t) => t.key);
  const playlist = (provider: Provider, key: string, title: string, author: string, trackKeys: string[]) => {
    collections.push({
      key,
      provider,
      kind: "playlist",
      id: providerId(provider, key),
      title,
      author,
      artistKey: null,
      description: `${title}: a ${provider} fixture playlist`,
      trackKeys,
      artKey: key === "playlist-deezer-marathon" ? fillerArt : addArt(key),
      url: "",
    });
  };
  playlist("soundcloud", "playlist-soundcloud-night-drives", "Night Drives", "Night Ferry", pick("soundcloud", 6, 2));
  playlist("spotify", "playlist-spotify-polar-mix", "Polar Mix", "Spotify", pick("spotify", 5, 1));
  playlist("yandex", "playlist-yandex-piter", "Питер ночью", "Яндекс Музыка", pick("yandex", 6));
  playlist("deezer", "playlist-deezer-focus", "Focus Flow", "Deezer", pick("deezer", 5, 2));
  playlist("deezer", "playlist-deezer-marathon", "Deezer Marathon", "Deezer", [...pick("deezer", 10), ...marathon]);

  for (const c of collections) {
    if (c.provider === "soundcloud") {
      const owner = artists.find((a) => a.key === c.artistKey) || artists.find((a) => a.name === c.author);
      c.url = `https://soundcloud.com/${owner?.slug || "zvk"}/sets/${slugify(c.title)}`;
    } else if (c.provider === "spotify") c.url = `https://open.spotify.com/${c.kind}/${c.id}`;
    else if (c.provider === "yandex") c.url = `https://music.yandex.ru/${c.kind}/${c.id}`;
    else c.url = `https://www.deezer.com/${c.kind}/${c.id}`;
  }

  addDiscography(tracks, artists, collections, stableUuid);

  cached = { tracks, artists, collections, byUuid: new Map(tracks.map((t) => [t.uuid, t])), art };
  return cached;
}

export function mediaTracks(): FixtureTrack[] {
  return catalog().tracks.filter((t) => t.mediaKey === t.key);
}
