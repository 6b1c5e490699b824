// Lyrics answers that differ from what the catalog derives for a track: sources whose
// records are wrong in the way real lyrics databases are, so the page's choice between
// sources meets them.
import type { FixtureTrack } from "./fixtureTypes";

export const INSTRUMENTAL_TEXT = "♪ Инструментальный трек без слов ♪";

type Family = "lrclib" | "musixmatch" | "genius";

// LRCLIB files "Pier Nine" as an instrumental although it has words; the other sources know them.
const MISLABELLED_INSTRUMENTAL = new Set(["so-08"]);

/** The answer a source gives for a track instead of the derived one; undefined when none. */
export function lyricsQuirk(t: FixtureTrack, family: Family): Record<string, unknown> | undefined {
  if (family === "lrclib" && MISLABELLED_INSTRUMENTAL.has(t.key)) {
    return {
      provider: "lrclib",
      artist: t.artist,
      title: t.title,
      duration: Math.round(t.durationMs / 1000),
      instrumental: true,
      lyrics: INSTRUMENTAL_TEXT,
      syncedLyrics: null,
      lines: [],
    };
  }
  return undefined;
}
