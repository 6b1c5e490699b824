// The downloads store at a given size: the time of a save (and of the same
// save without forcing it to disk), of the whole
// "zvk:downloads" event after the stored tracks changed, and of a progress
// tick, with every stored track also a saved job (as downloads leave them)
// and three jobs running. Prints one JSON line per size. With --lookups N,
// instead: the latency of N media lookups at that size with no save under
// way, again while the three running downloads save the store, and while
// they save it holding the downloads mutex across each write.
// Usage: zvk_bench_store [--runs N] [--lookups N] COUNT...
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/config.h"
#include "downloads/media_scheme.h"
#include "downloads/state.h"
#include "shell/app.h"

namespace {

namespace dl = zvk::downloads;
using zvk::Json;
using Clock = std::chrono::steady_clock;

// Takes the event text as the shell does (it moves it to the main loop), and
// counts what went out.
class BenchApp : public zvk::App {
 public:
  BenchApp() { config_ = zvk::build_app_context(nullptr, "https://127.0.0.1/api", "").value(); }
  const zvk::AppConfig& config() const override { return config_; }
  bool post(std::function<void()>) override { return false; }
  void emit(std::string_view name, const Json& payload) override { emit_json(name, payload.dump()); }
  void emit_json(std::string_view, std::string text) override {
    bytes += text.size();
    last = std::move(text);
  }
  void listen(std::string, std::function<void(const std::string&)>) override {}
  void begin_quit() override {}
  void exit(int) override {}
  zvk::MainWindow* main_window() override { return nullptr; }
  const std::vector<std::string>& args() const override { return args_; }

  std::uint64_t bytes = 0;
  std::string last;

 private:
  zvk::AppConfig config_;
  std::vector<std::string> args_;
};

Json stored_track(std::size_t i) {
  std::string id = "track-" + std::to_string(i);
  std::string local = "5d0c4f7e-1b2a-4c3d-8e9f-" + std::to_string(100000000000 + i);
  return Json{{"id", id},
              {"title", "Песня номер " + std::to_string(i)},
              {"artist", "Исполнитель " + std::to_string(i % 97)},
              {"album", "Альбом " + std::to_string(i % 331)},
              {"durationMs", 180000 + static_cast<int>(i % 60000)},
              {"sourceProvider", i % 2 ? "yandex" : "manual"},
              {"streamUrl", "https://media.example.test/audio/" + id + ".mp3"},
              {"artworkUrl", "https://media.example.test/art/" + id + ".jpg"},
              {"localId", local},
              {"file", local + ".audio"},
              {"artworkFile", local + ".cover"},
              {"mime", "audio/mpeg"},
              {"bytes", 7340032 + i},
              {"downloadedAt", "2026-12-14T23:00:00.000Z"}};
}

template <class T>
T run_sync(zvk::rt::Task<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  zvk::rt::spawn_task([](zvk::rt::Task<T> t, std::promise<T>& p) -> zvk::rt::Task<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(t);
      p.set_value();
    } else {
      p.set_value(co_await std::move(t));
    }
  }(std::move(task), promise));
  return future.get();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class F>
double median_ms(int runs, F&& fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    fn();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return median(times);
}

// `count` stored tracks, each also a saved job (as downloads leave them),
// and three jobs running at the end.
std::shared_ptr<dl::Downloads> filled_downloads(const std::filesystem::path& music_dir, std::size_t count) {
  auto downloads = std::make_shared<dl::Downloads>();
  downloads->music_dir = music_dir;
  // Every tick measured is sent, not left to ride on a later one.
  downloads->timing.event_bytes_per_second = 0;
  dl::Core& core = downloads->core;
  for (std::size_t i = 0; i < count; ++i) {
    Json track = stored_track(i);
    dl::Job job{dl::json_str_field(track, "localId"), track, dl::JobState::Saved, 100.0, 7340032 + i, std::nullopt};
    job.track.erase("localId");
    job.track.erase("file");
    job.track.erase("artworkFile");
    core.data.jobs.push_back(std::move(job));
    core.data.tracks.push_back(std::move(track));
  }
  for (std::size_t i = 0; i < dl::kMaxWorkers; ++i) {
    Json track = stored_track(count + i);
    core.data.jobs.push_back(dl::Job{"running-" + std::to_string(i), track, dl::JobState::Downloading, 0.0, 0, {}});
  }
  return downloads;
}

constexpr auto kSaveSpacing = std::chrono::milliseconds(100);

// A running download that saves the store every kSaveSpacing, as each change
// of a job does: the change and the snapshot under the mutex, the write after
// it is released, or, for comparison, with the mutex held across the write.
zvk::rt::Task<void> saving_download(std::shared_ptr<dl::Downloads> downloads, std::size_t job, bool held,
                                    const std::atomic<bool>& stop, std::atomic<long>& saves) {
  while (!stop) {
    auto guard = co_await downloads->mutex.lock();
    downloads->core.data.jobs[job].progress = static_cast<double>(saves % 100);
    std::uint64_t ticket = dl::queue_store_save(*downloads);
    if (!held) guard.release();
    co_await downloads->store_writer.saved(ticket);
    guard.release();
    ++saves;
    // More often than a download saves: at its start and end, and when
    // cancelled or removed.
    co_await zvk::rt::sleep_for(kSaveSpacing);
  }
}

struct Latency {
  double p50_us = 0;
  double p99_us = 0;
  long saves = 0;
};

// Lookups of stored tracks' audio through the shell's entry, each timed from
// the request to its answer (the file looked up and opened), with `savers`
// downloads saving the store meanwhile (`held`: holding the mutex across
// each write).
Latency lookup_latency(BenchApp& app, const std::shared_ptr<dl::Downloads>& downloads,
                       const std::vector<std::string>& ids, std::size_t savers, bool held, int lookups) {
  std::atomic<bool> stop{false};
  std::atomic<long> saves{0};
  std::atomic<std::size_t> ended{0};
  std::size_t first_running = downloads->core.data.jobs.size() - dl::kMaxWorkers;
  for (std::size_t i = 0; i < savers; ++i) {
    zvk::rt::spawn_task([](auto task, std::atomic<std::size_t>& done) -> zvk::rt::Task<void> {
      co_await std::move(task);
      ++done;
    }(saving_download(downloads, first_running + i, held, stop, saves), ended));
  }
  // The saves under way before the first lookup.
  while (savers && saves < static_cast<long>(savers)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<double> times;
  for (int i = 0; i < lookups; ++i) {
    std::promise<zvk::LocalMediaResponse> answer;
    auto t0 = Clock::now();
    dl::handle_media_scheme_request(
        app, {"GET", "audio/" + ids[i % ids.size()], "bytes=0-"},
        [&answer](zvk::LocalMediaResponse response) { answer.set_value(std::move(response)); });
    zvk::LocalMediaResponse response = answer.get_future().get();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (response.status != 206) std::fprintf(stderr, "lookup answered %d\n", response.status), std::exit(1);
    // The page's audio element asks again a little later.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  stop = true;
  while (ended < savers) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::sort(times.begin(), times.end());
  return Latency{times[times.size() / 2], times[times.size() * 99 / 100], saves.load()};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  int lookups = 0;
  std::vector<std::size_t> counts;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--lookups" && i + 1 < argc) {
      lookups = std::max(1, std::atoi(argv[++i]));
    } else {
      counts.push_back(std::stoul(arg));
    }
  }
  if (counts.empty()) counts = {1000, 10000};
  auto root = std::filesystem::temp_directory_path() / ("zvk-store-bench-" + std::to_string(getpid()));

  for (std::size_t count : counts) {
    auto dir = root / std::to_string(count);
    std::filesystem::create_directories(dir / "music");
    BenchApp app;
    auto downloads = filled_downloads(dir / "music", count);
    dl::Core& core = downloads->core;
    if (lookups) {
      // Sixteen stored tracks across the list have their audio on disk.
      std::vector<std::string> ids;
      for (std::size_t k = 0; k < 16; ++k) {
        const Json& track = core.data.tracks[(2 * k + 1) * count / 32];
        std::ofstream(downloads->music_dir / dl::json_str_field(track, "file"), std::ios::binary)
            << std::string(64 * 1024, 'a');
        ids.push_back(dl::json_str_field(track, "localId"));
      }
      if (!app.state().try_manage(downloads).ok()) return 1;
      Latency idle = lookup_latency(app, downloads, ids, 0, false, lookups);
      Latency saving = lookup_latency(app, downloads, ids, dl::kMaxWorkers, false, lookups);
      // Each of these waits for a whole write: a tenth of the lookups tell enough.
      Latency held = lookup_latency(app, downloads, ids, dl::kMaxWorkers, true, std::max(20, lookups / 10));
      std::printf(
          "{\"count\":%zu,\"lookupP50Us\":%.1f,\"lookupP99Us\":%.1f,\"savingP50Us\":%.1f,\"savingP99Us\":%.1f,"
          "\"saves\":%ld,\"heldP50Us\":%.1f,\"heldP99Us\":%.1f,\"heldSaves\":%ld}\n",
          count, idle.p50_us, idle.p99_us, saving.p50_us, saving.p99_us, saving.saves, held.p50_us, held.p99_us,
          held.saves);
      std::fflush(stdout);
      continue;
    }
    double save = median_ms(runs, [&] { run_sync(downloads->store_writer.saved(dl::queue_store_save(*downloads))); });
    // The text alone, without the file system's share.
    double save_text = median_ms(runs, [&] { (void)dl::write_store(core.data); });
    // The same save without forcing the file and its folder to disk: the
    // share of the syncs in a save.
    const std::filesystem::path store = dl::store_path(downloads->music_dir);
    double unsynced = median_ms(runs, [&] {
      auto snapshot = core.store_texts.snapshot(core.data);
      std::FILE* out = std::fopen(dl::temp_store_path(store).c_str(), "wb");
      if (!out || !snapshot) return;
      std::string text = dl::write_store(*snapshot);
      std::fwrite(text.data(), 1, text.size(), out);
      std::fclose(out);
      std::filesystem::rename(dl::temp_store_path(store), store);
    });
    std::uint64_t store_bytes = std::filesystem::file_size(dl::store_path(downloads->music_dir));
    // The whole event as it goes out after a job's end: the stored tracks changed.
    double event = median_ms(runs, [&] {
      core.page.tracks_changed();
      dl::emit_downloads_event(app, core);
    });
    std::uint64_t event_bytes = app.last.size();
    // A progress tick of one of the running jobs.
    std::uint64_t tick_bytes = 0;
    int ticks = runs * 20;
    double tick = median_ms(ticks, [&] {
      run_sync(dl::report_progress(app, *downloads, "running-0", 42.0, 123456));
      tick_bytes = app.last.size();
    });
    // What every tick cost when each one rebuilt the whole page form.
    double rebuild = median_ms(runs, [&] { app.emit("zvk:downloads", dl::downloads_payload(core.data)); });
    std::printf(
        "{\"count\":%zu,\"saveMs\":%.4f,\"saveTextMs\":%.4f,\"unsyncedMs\":%.4f,\"storeBytes\":%llu,"
        "\"eventMs\":%.4f,\"eventBytes\":%llu,\"tickMs\":%.4f,\"tickBytes\":%llu,\"rebuildMs\":%.4f}\n",
        count, save, save_text, unsynced, static_cast<unsigned long long>(store_bytes), event,
        static_cast<unsigned long long>(event_bytes), tick, static_cast<unsigned long long>(tick_bytes), rebuild);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(root);
  return 0;
}
