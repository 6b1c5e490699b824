// Listeners for the public profile pages beyond the seeded two: one who keeps
// everything private and one whose sections are long enough to page, with a
// banner upload whose first request after seeding fails (the page then falls
// back to /profile-media/). Test mode adds a switch that delays membership answers.
import fs from "node:fs";
import path from "node:path";
import { createUser, hashPassword } from "./auth";
import { catalog } from "./catalog";
import { Ctx, validation } from "./http";
import { addTxt, createPlaylistRow, addTracks, likeTrackFor } from "./library";
import { byKey, Service, UserRow } from "./model";

export const PRIVATE_ACCOUNT = "100003";
export const LONG_ACCOUNT = "100004";
export const LONG_BANNER = "long-listener-banner.jpg";
export const LONG_TXT_COUNT = 120;

interface ProfileSwitches {
  bannerFailed: boolean;
  membershipDelayMs: number;
}
const switches = new WeakMap<Service, ProfileSwitches>();

function switchesOf(svc: Service): ProfileSwitches {
  let s = switches.get(svc);
  if (!s) switches.set(svc, (s = { bannerFailed: false, membershipDelayMs: 0 }));
  return s;
}

/** Adds the two listeners; runs inside the seeding of an empty database. */
export function seedPublicProfiles(svc: Service) {
  const password = hashPassword(svc.demo.password + "-listener");
  createUser(svc, "closed@zvk.test", password, {
    username: "closed",
    display_name: "Закрытый Слушатель",
    account_number: PRIVATE_ACCOUNT,
    library_public: 0,
    playlists_public: 0,
    created_at: "2024-06-01T09:00:00.000Z",
  } as Partial<UserRow>);
  const long = createUser(svc, "long@zvk.test", password, {
    username: "long",
    display_name: "Меломан",
    account_number: LONG_ACCOUNT,
    library_public: 1,
    playlists_public: 1,
    created_at: "2023-11-20T12:00:00.000Z",
  } as Partial<UserRow>);
  for (const t of catalog().tracks.slice(0, 30).reverse()) likeTrackFor(svc, long.id, byKey(t.key).uuid);
  addTxt(
    svc,
    "library_txt",
    "user_id",
    long.id,
    Array.from({ length: LONG_TXT_COUNT }, (_, i) => ({ artist: "Архив", title: `Запись ${String(i + 1).padStart(3, "0")}` })),
  );
  const mix = createPlaylistRow(svc, long.id, { name: "Всё подряд", description: "Длинный список" });
  addTracks(
    svc,
    mix.id,
    catalog()
      .tracks.slice(0, 12)
      .map((t) => byKey(t.key).uuid),
  );
  const art = path.join(svc.paths.media, "art");
  const first = fs.existsSync(art) ? fs.readdirSync(art).find((f) => f.endsWith(".jpg")) : undefined;
  if (first) {
    const dir = path.join(svc.paths.uploads, "banners");
    fs.mkdirSync(dir, { recursive: true });
    fs.copyFileSync(path.join(art, first), path.join(dir, LONG_BANNER));
    svc.db
      .prepare("UPDATE users SET banner_url = ?, banner_x = 0.5, banner_y = 0.3 WHERE id = ?")
      .run(`/uploads/banners/${LONG_BANNER}`, long.id);
  }
  switchesOf(svc).bannerFailed = false;
}

/**
 * Runs before routing. True when the request has been answered here: the
 * membership-delay switch, and the first request of the flaky banner upload.
 */
export async function publicProfileHooks(ctx: Ctx, svc: Service): Promise<boolean> {
  const s = switchesOf(svc);
  if (svc.testMode && ctx.path === "/__test/membership-delay" && ctx.method === "POST") {
    const ms = Number((await ctx.json()).ms);
    if (!Number.isInteger(ms) || ms < 0 || ms > 60_000) throw validation("ms must be 0 to 60000");
    s.membershipDelayMs = ms;
    ctx.json200({ ms });
    return true;
  }
  if (s.membershipDelayMs && ctx.method === "POST" && /^\/api\/users\/\d+\/membership$/.test(ctx.path)) {
    await new Promise((r) => setTimeout(r, s.membershipDelayMs));
    return false;
  }
  if (ctx.path === `/uploads/banners/${LONG_BANNER}` && !s.bannerFailed) {
    s.bannerFailed = true;
    ctx.send(503, "Banner storage is busy", "text/plain; charset=utf-8");
    return true;
  }
  return false;
}
