// The page's saved values are kept by the program in files of its own: web storage, which
// grows with every write for as long as the program runs, stays the size it was however many
// tracks are played, and what was played is there at the next start. A data folder the
// previous release left is shown as it was, and what this version leaves behind is what the
// previous release reads.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { Driver, repo } from "./lib/driver.mjs";
import {
  alive,
  assetChunk,
  element,
  pageReady,
  programPidOf,
  signIn,
} from "./lib/page.mjs";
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

const PREFIX = "zvk.web.providers.";
const PREVIOUS = path.join(repo, "tests/fixtures/previous-release");

// The web view's web storage: an SQLite table of keys and UTF-16 texts.
const webStorageFile = (dataFolder) =>
  path.join(
    dataFolder,
    "webview",
    "localstorage",
    "zvk-app_localhost_0.localstorage",
  );
const Database = () =>
  createRequire(path.join(repo, "service/package.json"))("better-sqlite3");

function writeWebStorage(file, rows) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const Db = Database();
  const db = new Db(file);
  db.pragma("journal_mode = WAL");
  db.exec(
    "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT FAIL)",
  );
  const put = db.prepare("INSERT INTO ItemTable (key, value) VALUES (?, ?)");
  for (const [key, text] of Object.entries(rows))
    put.run(key, Buffer.from(text, "utf16le"));
  db.close();
}

function readWebStorage(file) {
  const Db = Database();
  const db = new Db(file, { readonly: true });
  const rows = {};
  for (const { key, value } of db
    .prepare("SELECT key, value FROM ItemTable")
    .all())
    rows[key] = Buffer.from(value).toString("utf16le");
  db.close();
  return rows;
}

// The session token in the secret store, as the program keeps it; null for none.
const TOKEN_ENTRY = [
  "service",
  "ru.t7wen.zvk.desktop",
  "user",
  "session-token",
];
function secretToken() {
  const run = spawnSync("secret-tool", ["lookup", ...TOKEN_ENTRY], {
    encoding: "utf8",
  });
  return run.status === 0 ? run.stdout : null;
}
function setSecretToken(token) {
  const run =
    token === null
      ? spawnSync("secret-tool", ["clear", ...TOKEN_ENTRY])
      : spawnSync("secret-tool", ["store", "--label=ZVK", ...TOKEN_ENTRY], {
          input: token,
        });
  assert.equal(run.status, 0, `secret-tool: ${run.stderr}`);
}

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

    it("a data folder the previous release left is shown as it was, and the previous release finds the listener's values in what this version leaves", async (t) => {
      const account = await service.newAccount();
      await service.setLikedCount(account.email, 60);
      const user = account.session.user.id;
      const fixture = JSON.parse(
        fs.readFileSync(path.join(PREVIOUS, "web-storage.json"), "utf8"),
      );
      const shown = JSON.parse(
        fs.readFileSync(path.join(PREVIOUS, "shown.json"), "utf8"),
      );
      const rows = {};
      for (const [key, text] of Object.entries(fixture))
        rows[key.replaceAll("{user}", user)] = text
          .replaceAll("{user}", user)
          .replaceAll("{origin}", service.origin);
      const stored = (key) => JSON.parse(rows[PREFIX + key]);
      // The sign-in as that release kept it: the record in web storage, its token in the secret
      // store, where the tests after this one find theirs again.
      rows[PREFIX + "session"] = JSON.stringify({
        ...account.session,
        token: "",
      });
      const folder = path.join(
        root,
        "previous",
        "data",
        "ru.t7wen.zvk.desktop",
      );
      writeWebStorage(webStorageFile(folder), rows);
      const tokenBefore = secretToken();
      setSecretToken(account.session.token);
      t.after(() => setSecretToken(tokenBefore));

      const d = await Driver.start({
        env: {
          XDG_DATA_HOME: path.join(root, "previous", "data"),
          XDG_CONFIG_HOME: path.join(root, "previous", "config"),
        },
      });
      const text = (selector) =>
        d.execute(
          `return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())`,
          [selector],
        );
      const attribute = (selector, name) =>
        d.execute(
          `return document.querySelector(arguments[0])?.getAttribute(arguments[1]) ?? null`,
          [selector, name],
        );
      const press = async (selector, what) =>
        d.click(await element(d, selector, what));
      // Waits until the elements' texts are `expected`, in their order.
      const shows = (selector, expected, what) =>
        d.waitFor(
          async () =>
            JSON.stringify(await text(selector)) === JSON.stringify(expected),
          { what, timeout: 20000 },
        );
      try {
        await pageReady(d);
        await element(
          d,
          "nav.sidebar",
          "the signed-in page",
          "css selector",
          30000,
        );

        // The player bar: the current track, shuffle, repeat and the volume.
        await d.waitFor(
          async () => (await text(".player-title"))[0] === shown.active,
          { what: "the current track in the player bar", timeout: 30000 },
        );
        assert.equal(
          await attribute(
            '.player-bar button[aria-label="Перемешать"]',
            "aria-pressed",
          ),
          "true",
        );
        await element(
          d,
          '.player-bar button[aria-label="Повтор: вся очередь"]',
          "repeat of the whole queue",
        );
        assert.equal(
          await d.execute(
            `return document.querySelector('.player-bar input[aria-label="Громкость"]').value`,
          ),
          String(stored("settings").volume),
        );

        // The queue, in its play order, the current entry marked.
        await press(
          '.player-bar button[aria-label="Очередь воспроизведения"]',
          "the queue button",
        );
        await shows(
          ".queue-rows .track-title",
          shown.queue,
          "the queue as it was",
        );
        assert.deepEqual(await text(".queue-row.selected .track-title"), [
          shown.active,
        ]);

        // The settings page: volume range, equaliser, crossfade and normaliser.
        await press(
          'nav.sidebar button[aria-label="Профиль"]',
          "the profile button",
        );
        const rowText = (title) =>
          d.execute(
            `return [...document.querySelectorAll('.settings-row')].find((r) => r.querySelector('.settings-row-title')?.textContent === arguments[0])?.querySelector('.settings-row-sub')?.textContent ?? null`,
            [title],
          );
        await d.waitFor(
          async () =>
            (await rowText("Диапазон громкости")) ===
            `${Math.round(stored("settings").volumeGain * 100)}% исходной громкости`,
          { what: "the volume range", timeout: 20000 },
        );
        assert.equal(await rowText("Эквалайзер"), stored("settings").preset);
        for (const name of ["Плавный переход", "Автовыравнивание громкости"])
          assert.equal(
            await d.execute(
              `return document.querySelector('input[aria-label="' + arguments[0] + '"]').checked`,
              [name],
            ),
            true,
            name,
          );
        const eqRow = await element(
          d,
          "//button[contains(@class,'settings-row')][.//span[normalize-space()='Эквалайзер']]",
          "the equaliser row",
          "xpath",
        );
        // Low on the page: scrolled to at once, as a listener would.
        await d.execute(
          `[...document.querySelectorAll('.settings-row-title')].find((t) => t.textContent === 'Эквалайзер').scrollIntoView({ block: 'center', behavior: 'instant' })`,
        );
        await d.click(eqRow);
        await element(d, ".eq-dialog", "the equaliser");
        assert.equal(
          await attribute(
            '.eq-dialog [aria-label="Включить эквалайзер"]',
            "aria-checked",
          ),
          "true",
        );
        assert.deepEqual(
          await d.execute(
            `return [...document.querySelectorAll('.eq-bands input')].map((i) => Number(i.value))`,
          ),
          stored("settings").bands,
        );
        await d.execute(
          `document.querySelector('.eq-dialog button[aria-label="Закрыть"]').click()`,
        );

        // The saved queues and the search history.
        await press(
          'nav.sidebar button[aria-label="Моя музыка"]',
          "the library",
        );
        await press(
          '.library-tabs button[aria-label="Очереди"]',
          "the saved queues tab",
        );
        await shows(
          ".saved-queue-text .track-title",
          stored("savedQueues").map((q) => q.name),
          "the saved queues",
        );
        await press('nav.sidebar button[aria-label="Поиск"]', "the search");
        await shows(
          ".search-history-entry",
          stored(`search-history.${user}`),
          "the search history",
        );

        // The events it had not sent reach the service.
        await d.waitFor(
          async () =>
            (
              await service.api(
                "/listening/summary/period?range=all&timezoneOffsetMinutes=0",
                { token: account.session.token },
              )
            ).totalListenedMs === 10000,
          { what: "the unsent listening events sent", timeout: 30000 },
        );

        // Changed here; then a logout's signal ends the program.
        await d.run(
          `const store = await import(args[0]);
           store.updateSettings({ volume: 0.9 });
           store.setAppState((s) => ({ queue: s.queue.slice(1), ordered: s.ordered.filter((e) => e.key !== s.queue[0].key) }));
           return true;`,
          [assetChunk("store")],
        );
        const pid = programPidOf(d);
        process.kill(pid, "SIGTERM");
        await d.waitFor(() => !alive(pid), {
          what: "the program's end",
          timeout: 20000,
        });
      } finally {
        await d.quit();
      }

      // What the previous release reads: each value under its key, the queue as a plain list.
      const left = readWebStorage(webStorageFile(folder));
      const read = (key) => JSON.parse(left[PREFIX + key] ?? "null");
      assert.deepEqual(read("settings"), {
        ...stored("settings"),
        volume: 0.9,
      });
      const queue = read("queue");
      assert.ok(Array.isArray(queue), "the queue as a plain list");
      assert.deepEqual(
        queue.map((entry) => entry.track.title),
        shown.queue.slice(1),
      );
      assert.equal(
        queue.find((entry) => entry.key === read("activeKey"))?.track.title,
        shown.active,
      );
      assert.deepEqual(
        read("savedQueues").map((q) => q.name),
        stored("savedQueues").map((q) => q.name),
      );
      assert.deepEqual(
        read(`search-history.${user}`),
        stored(`search-history.${user}`),
      );
      for (const key of [
        "navWidth",
        "queueWidth",
        "search-provider",
        "statistics.chart",
      ])
        assert.deepEqual(read(key), stored(key), key);
    });
  },
);
