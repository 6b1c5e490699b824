// The downloads store at a given size: the time of a save, of the whole
// "zvk:downloads" event after the stored tracks changed, and of a progress
// tick, with every stored track also a saved job (as downloads leave them)
// and three jobs running. Prints one JSON line per size.
// Usage: zvk_bench_store [--runs N] COUNT...
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/config.h"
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

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  std::vector<std::size_t> counts;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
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
    auto downloads = std::make_shared<dl::Downloads>();
    downloads->music_dir = dir / "music";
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

    double save = median_ms(runs, [&] { run_sync(dl::save_store(*downloads)); });
    // The text alone, without the file system's share.
    double save_text = median_ms(runs, [&] { (void)dl::write_store(core.data); });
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
        "{\"count\":%zu,\"saveMs\":%.4f,\"saveTextMs\":%.4f,\"storeBytes\":%llu,\"eventMs\":%.4f,\"eventBytes\":%llu,"
        "\"tickMs\":%.4f,\"tickBytes\":%llu,\"rebuildMs\":%.4f}\n",
        count, save, save_text, static_cast<unsigned long long>(store_bytes), event,
        static_cast<unsigned long long>(event_bytes), tick, static_cast<unsigned long long>(tick_bytes), rebuild);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(root);
  return 0;
}
