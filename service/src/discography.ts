// A Spotify artist with a long discography: nine one-track albums from different
// years, so release lists can be folded and the artist's sorts differ from each other.
// The tracks reuse the audio and covers of the existing Spotify fixtures, so the
// generated media stays the same.
import crypto from "node:crypto";
import type { FixtureArtist, FixtureCollection, FixtureTrack } from "./fixtureTypes";

export const DISCOGRAPHY_ARTIST = "Harbor Archive";
export const DISCOGRAPHY_SIZE = 9;

// Markup in a provider's description must reach the listener as plain text.
export const MARKUP_DESCRIPTION = "First tape <i>restored</i> <script>alert(1)</script>";
const DESCRIPTION = "Harbor Archive <b>keeps</b> every release <img src=x onerror=alert(1)>";

function spotifyId(name: string): string {
  const h = crypto
    .createHash("sha256")
    .update("spotify:" + name)
    .digest();
  const alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  let s = "";
  for (let i = 0; i < 22; i++) s += alphabet[h[i] % 62];
  return s;
}

export function addDiscography(
  tracks: FixtureTrack[],
  artists: FixtureArtist[],
  collections: FixtureCollection[],
  uuidOf: (name: string) => string,
): void {
  const base = tracks.filter((t) => t.provider === "spotify" && t.mediaKey === t.key);
  const covers = collections.filter((c) => c.kind === "album").map((c) => c.artKey);
  if (!base.length || !covers.length) return;
  const key = "harbor-archive";
  artists.push({
    key,
    provider: "spotify",
    id: spotifyId("artist:" + key),
    name: DISCOGRAPHY_ARTIST,
    slug: null,
    description: DESCRIPTION,
    artKey: base[0].artKey,
  });
  for (let i = 1; i <= DISCOGRAPHY_SIZE; i++) {
    const from = base[(i - 1) % base.length];
    const trackKey = `sp-h${String(i).padStart(2, "0")}`;
    const albumKey = `album-${key}-${i}`;
    const year = 2010 + i;
    const artKey = covers[(i - 1) % covers.length];
    // Popularity neither follows nor reverses the release order.
    const popularity = [500, 900, 100, 700, 300, 800, 200, 600, 400][i - 1];
    tracks.push({
      ...from,
      key: trackKey,
      uuid: uuidOf("track:" + trackKey),
      sourceTrackId: spotifyId("track:" + trackKey),
      artistKey: key,
      artist: DISCOGRAPHY_ARTIST,
      title: `Archive Tape ${i}`,
      albumKey,
      slug: null,
      soundcloudUrl: null,
      popularity,
      releasedAt: `${year}-05-01T12:00:00.000Z`,
      artKey,
    });
    const id = spotifyId(albumKey);
    collections.push({
      key: albumKey,
      provider: "spotify",
      kind: "album",
      id,
      title: `Archive Volume ${i}`,
      author: DISCOGRAPHY_ARTIST,
      artistKey: key,
      description: i === 1 ? MARKUP_DESCRIPTION : `${year} · 1 tracks`,
      trackKeys: [trackKey],
      artKey,
      url: `https://open.spotify.com/album/${id}`,
    });
  }
}
