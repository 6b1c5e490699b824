// The page's saved values are kept by the program in files of its own: web storage, which
// grows with every write for as long as the program runs, stays the size it was however many
// tracks are played, and what was played is there at the next start.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { Driver } from "./lib/driver.mjs";
import { assetChunk, element, pageReady, signIn } from "./lib/page.mjs";
import * as service from "./lib/service.mjs";

const CHANGES = 150;
const GROWTH_BOUND = 256 << 10;
const PLAYLIST = "Вечерний плейлист";
const NEXT =
  "//footer[contains(@class,'player-bar')]//button[@aria-label='Следующий трек']";

// Bytes of every file under `dir`.
function folderBytes(dir) {
  let total = 0;
  for (const e of fs.readdirSync(dir, {
    withFileTypes: true,
    recursive: true,
  })) {
    if (!e.isFile()) continue;
    try {
      total += fs.statSync(path.join(e.parentPath ?? e.path, e.name)).size;
    } catch {
      // Gone between the listing and the look.
    }
  }
  return total;
}

const readJson = (file) => {
  try {
    return JSON.parse(fs.readFileSync(file, "utf8"));
  } catch {
    return null;
  }
};

const playerState = (d) =>
  d.run(
    `const s = (await import(args[0])).appStore.getState();
     const track = s.queue.find((e) => e.key === s.activeKey)?.track;
     return { activeKey: s.activeKey, playing: s.playing, id: track?.id ?? null, title: track?.title ?? null };`,
    [assetChunk("store")],
  );

describe(
  "the saved values kept by the program",
  { skip: !service.available && "needs the stand-in service" },
  () => {
    let root;
    before(() => {
      root = fs.mkdtempSync(path.join(os.tmpdir(), "zvk-kept-"));
    });
    after(() =>
      fs.rmSync(root, {
        recursive: true,
        force: true,
        maxRetries: 5,
        retryDelay: 200,
      }),
    );

    // A data folder of the test's own: its web storage holds only what this test did.
    const start = () =>
      Driver.start({
        env: {
          XDG_DATA_HOME: path.join(root, "data"),
          XDG_CONFIG_HOME: path.join(root, "config"),
        },
      });
    const dataFolder = () => path.join(root, "data", "ru.t7wen.zvk.desktop");

    it(`${CHANGES} track changes with the bar's button leave web storage as it was, and the history is there at the next start`, async () => {
      let d = await start();
      let last;
      try {
        await pageReady(d);
        await signIn(d);
        await d.run(
          '(await import(args[0])).updateSettings({ repeat: "all", shuffle: false, crossfade: false }); return true;',
          [assetChunk("store")],
        );
        await d.click(
          await element(
            d,
            `//nav[contains(@class,'sidebar')]//button[@title='${PLAYLIST}']`,
            "the playlist in the sidebar",
            "xpath",
          ),
        );
        await d.click(
          await element(
            d,
            "(//button[starts-with(@aria-label,'Воспроизвести ')])[1]",
            "the playlist rows",
            "xpath",
          ),
        );
        await d.waitFor(async () => (await playerState(d)).playing, {
          what: "playback",
          timeout: 60000,
        });
        const next = async () => {
          const before = (await playerState(d)).activeKey;
          await d.click(
            await element(d, NEXT, "the next-track button", "xpath"),
          );
          await d.waitFor(
            async () => {
              const s = await playerState(d);
              return s.activeKey !== before && s.playing;
            },
            { what: "the next track playing", timeout: 60000 },
          );
        };
        // A few changes first: web storage takes the sign-in as the page starts.
        for (let i = 0; i < 5; i++) await next();
        const storage = path.join(dataFolder(), "webview", "localstorage");
        const before = folderBytes(storage);
        for (let i = 0; i < CHANGES; i++) await next();
        const grown = folderBytes(storage) - before;
        assert.ok(
          grown <= GROWTH_BOUND,
          `web storage grew by ${grown} bytes over ${CHANGES} track changes`,
        );
        last = await playerState(d);
        const recent = path.join(dataFolder(), "kept", "recent.json");
        await d.waitFor(() => readJson(recent)?.[0]?.id === last.id, {
          what: "the latest track in the kept history",
          timeout: 30000,
        });
      } finally {
        await d.quit();
      }

      d = await start();
      try {
        await pageReady(d);
        await signIn(d);
        await d.click(
          await element(
            d,
            'nav.sidebar button[aria-label="Главная"]',
            "the home button",
          ),
        );
        const first = await d.waitFor(
          () =>
            d.execute(
              `return document.querySelector(".home-section .track-row:not(.track-head) button[aria-label^='Воспроизвести ']")?.getAttribute('aria-label')`,
            ),
          { what: "the history on the home page", timeout: 30000 },
        );
        assert.equal(first, `Воспроизвести ${last.title}`);
      } finally {
        await d.quit();
      }
    });
  },
);
