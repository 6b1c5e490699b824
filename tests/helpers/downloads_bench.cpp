// Downloads the given https URLs in parallel through the program's own
// download queue (three at a time) and prints the wall time, so a benchmark
// can set it against another client fetching the same files.
// Usage: downloads_bench [--ca FILE] URL...
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "app/config.h"
#include "app/setup.h"
#include "downloads/pump.h"
#include "downloads/state.h"
#include "headless_app.h"

int main(int argc, char** argv) {
  namespace dl = zvk::downloads;
  std::string ca;
  std::vector<std::string> urls;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--ca" && i + 1 < argc) {
      ca = argv[++i];
    } else {
      urls.push_back(arg);
    }
  }
  if (urls.empty()) {
    std::fprintf(stderr, "usage: downloads_bench [--ca FILE] URL...\n");
    return 2;
  }
  auto dir = std::filesystem::temp_directory_path() / ("zvk-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "music");

  zvk::test::HeadlessApp app("https://127.0.0.1/api", "");
  auto downloads = std::make_shared<dl::Downloads>();
  downloads->service = zvk::downloads_service(app);
  downloads->music_dir = dir / "music";
  zvk::http::ClientOptions options;
  options.ca_file = ca;
  downloads->http = zvk::http::Client::create(options).value();
  for (std::size_t i = 0; i < urls.size(); ++i) {
    downloads->core.data.jobs.push_back(
        dl::Job{"bench-" + std::to_string(i),
                {{"id", "b" + std::to_string(i)}, {"title", "b"}, {"streamUrl", urls[i]}},
                "queued",
                0.0,
                0,
                std::nullopt});
  }
  auto start = std::chrono::steady_clock::now();
  zvk::rt::spawn_task(dl::resume_downloads_task(app, downloads));
  int failed = 0;
  std::uint64_t bytes = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto guard = downloads->mutex.try_lock();
    if (!guard || !downloads->core.running.empty()) continue;
    bool done = true;
    failed = 0;
    bytes = 0;
    for (const auto& job : downloads->core.data.jobs) {
      if (job.status == "queued" || job.status == "downloading") done = false;
      if (job.status == "failed") {
        ++failed;
        std::fprintf(stderr, "%s: %s\n", job.id.c_str(), job.error.value_or("").c_str());
      }
      bytes += job.bytes;
    }
    if (done) break;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The workers' last steps end before the client and its idle connections
  // go, not while the process exits.
  while (downloads.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  downloads.reset();
  std::printf("downloads=%zu failed=%d bytes=%llu seconds=%.6f\n", urls.size(), failed,
              static_cast<unsigned long long>(bytes), seconds);
  std::filesystem::remove_all(dir);
  return failed ? 1 : 0;
}
