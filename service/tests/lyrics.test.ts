import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { catalog } from "../src/catalog";
import { Server, startServer } from "./helpers";

describe("lyrics answers that differ by source", () => {
  let s: Server;
  before(async () => {
    s = await startServer();
  });
  after(async () => {
    await s.stop();
  });

  test("LRCLIB calls a sung track instrumental while Musixmatch and Genius have its words", async () => {
    const t = catalog().tracks.find((x) => x.key === "so-08")!;
    assert.ok(t.lines.length > 0);
    const ask = async (provider: string) =>
      (
        await s.api(
          "GET",
          `/lyrics?artist=${encodeURIComponent(t.artist)}&title=${encodeURIComponent(t.title)}&provider=${provider}&duration=${Math.round(t.durationMs / 1000)}&fallback=false`,
        )
      ).json.data;
    const lrclib = await ask("lrclib");
    assert.deepEqual(
      [lrclib.provider, lrclib.instrumental, lrclib.syncedLyrics, lrclib.lyrics],
      ["lrclib", true, null, "♪ Инструментальный трек без слов ♪"],
    );
    const musixmatch = await ask("musixmatch");
    assert.equal(musixmatch.provider, "musixmatch");
    assert.deepEqual(
      musixmatch.lines.map((l: { text: string }) => l.text),
      t.lines.map((l) => l.text),
    );
    assert.equal((await ask("genius")).provider, "genius");
  });
});
