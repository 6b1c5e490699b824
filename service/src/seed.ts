// The demo listener and a second public listener, made once on an empty database.
import { createUser, hashPassword } from "./auth";
import { catalog } from "./catalog";
import { addTracks, addTxt, createPlaylistRow, likeTrackFor } from "./library";
import { artworkPath, byKey, Service, UserRow } from "./model";
import { seedPublicProfiles } from "./publicProfiles";

export function seed(svc: Service) {
  const db = svc.db;
  if (db.prepare("SELECT 1 FROM users LIMIT 1").get()) return;
  db.transaction(() => {
    const demo = createUser(svc, svc.demo.login, hashPassword(svc.demo.password), {
      username: "demo",
      display_name: "Демо Слушатель",
      account_number: "100001",
      library_public: 1,
      playlists_public: 1,
      created_at: "2024-03-01T10:00:00.000Z",
    } as Partial<UserRow>);
    // Liked tracks, newest first: liking in reverse keeps this order.
    const liked = ["so-01", "ya-21", "de-30", "so-07", "sp-14", "so-05", "de-33", "so-11"].filter(exists);
    for (const key of [...liked].reverse()) likeTrackFor(svc, demo.id, byKey(key).uuid);
    addTxt(svc, "library_txt", "user_id", demo.id, [
      { artist: "Night Ferry", title: "Foghorn" },
      { artist: "Cobalt Avenue", title: "Streetcar" },
      { artist: "Unknown Band", title: "Song That Is Nowhere" },
    ]);

    const evening = createPlaylistRow(svc, demo.id, { name: "Вечерний плейлист", description: "Тихая музыка на вечер" });
    addTracks(
      svc,
      evening.id,
      ["so-02", "so-03", "so-06", "ya-22", "de-29", "so-09"].filter(exists).map((k) => byKey(k).uuid),
    );
    addTxt(svc, "playlist_txt", "playlist_id", evening.id, [
      { artist: "Lumen Drift", title: "Undertow" },
      { artist: "Somebody Else", title: "Not In Any Catalog" },
    ]);
    const road = createPlaylistRow(svc, demo.id, { name: "В дорогу", description: "" });
    addTracks(
      svc,
      road.id,
      ["so-04", "so-08", "so-10", "ya-23", "de-31"].filter(exists).map((k) => byKey(k).uuid),
    );
    const marathon = catalog().collections.find((c) => c.key === "playlist-deezer-marathon")!;
    const imported = createPlaylistRow(svc, demo.id, {
      name: marathon.title,
      description: marathon.description,
      artwork_url: artworkPath(marathon.artKey),
      source_provider: "deezer",
      source_collection_id: marathon.id,
      source_collection_type: "playlist",
      source_collection_url: marathon.url,
      source_author: marathon.author,
    });
    addTracks(
      svc,
      imported.id,
      marathon.trackKeys.map((k) => byKey(k).uuid),
    );

    const maria = createUser(svc, "maria@zvk.test", hashPassword(svc.demo.password + "-maria"), {
      username: "maria",
      display_name: "Мария",
      account_number: "100002",
      library_public: 1,
      playlists_public: 0,
      created_at: "2024-05-12T08:30:00.000Z",
    } as Partial<UserRow>);
    for (const key of ["de-35", "so-12", "ya-20"].filter(exists)) likeTrackFor(svc, maria.id, byKey(key).uuid);
    seedPublicProfiles(svc);
  })();
}

function exists(key: string) {
  return catalog().tracks.some((t) => t.key === key);
}
