// The downloads under load from every side at once, for sanitizer builds: a
// stream of add, cancel and remove commands keeps three downloads going while
// readers look stored tracks up and read them as the media endpoint does, and
// the page's list and jobs commands run alongside. Exits 0 after SECONDS.
//
// Usage: downloads_stress --ca FILE --api BASE --plan FILE --seconds N DATA_DIR
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/config.h"
#include "app/setup.h"
#include "downloads/commands.h"
#include "downloads/media_scheme.h"
#include "downloads/state.h"
#include "downloads_driver.h"
#include "headless_app.h"

namespace dl = zvk::downloads;
using namespace std::chrono_literals;
using namespace zvk::test;

int main(int argc, char** argv) {
  const HelperArgs args = read_helper_args(argc, argv);
  const std::string api = args.option("--api"), plan_path = args.option("--plan"), dir = args.dir;
  if (dir.empty() || api.empty() || plan_path.empty()) {
    std::fprintf(stderr, "usage: downloads_stress --ca FILE --api BASE --plan FILE --seconds N DATA_DIR\n");
    return 2;
  }
  const int seconds = args.options.contains("--seconds") ? std::atoi(args.option("--seconds").c_str()) : 60;
  HeadlessApp app(api, args.option("--ca"));
  zvk::setup_downloads(app, dir, zvk::downloads_service(app));
  auto* downloads = app.state().try_get<dl::Downloads>();
  if (!downloads) return 1;
  std::ifstream in(plan_path);
  const zvk::Json plan = zvk::Json::parse(in);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::atomic<bool> done{false};
  std::atomic<long> reads{0}, lookups{0}, listed{0};

  std::vector<std::thread> threads;
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&, r] {
      std::mt19937 random(1000 + r);
      std::vector<char> buffer(zvk::kLocalMediaPiece);
      while (!done) {
        DownloadsSnapshot now = downloads_snapshot(*downloads);
        if (now.stored.empty()) {
          std::this_thread::sleep_for(5ms);
          continue;
        }
        const std::string& id = now.stored[random() % now.stored.size()];
        zvk::LocalMediaRequest request;
        request.path = (random() % 4 == 0 ? "artwork/" : "audio/") + id;
        if (random() % 2) request.range = "bytes=" + std::to_string(random() % 100000) + "-";
        auto answer = std::make_shared<std::promise<zvk::LocalMediaResponse>>();
        auto future = answer->get_future();
        dl::handle_media_scheme_request(app, std::move(request), [answer](zvk::LocalMediaResponse response) {
          answer->set_value(std::move(response));
        });
        zvk::LocalMediaResponse response = future.get();
        ++lookups;
        if (!response.part) continue;
        std::uint64_t at = 0;
        while (at < response.part->length && random() % 8 != 0) {
          auto got = zvk::read_local_media_part(*response.part, at, {buffer.data(), buffer.size()});
          if (!got.ok() || *got == 0) break;
          at += *got;
        }
        ++reads;
      }
    });
  }
  threads.emplace_back([&] {
    while (!done) {
      run_command(app, zvk::downloads_list, "downloads_list", zvk::Json::object());
      run_command(app, zvk::downloads_jobs, "downloads_jobs", zvk::Json::object());
      ++listed;
      std::this_thread::sleep_for(2ms);
    }
  });

  std::mt19937 random(7);
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
  long added = 0;
  const zvk::Json& tracks = plan.at("tracks");
  while (std::chrono::steady_clock::now() < end) {
    zvk::Json track = tracks.at(added % tracks.size());
    // Ids come round again: a stored one is left as it is, a cancelled or
    // failed one starts over, so the store stays small.
    track["id"] = track.value("id", std::string("t")) + "-" + std::to_string(added++ % 40);
    if (!run_command(app, zvk::downloads_add, "downloads_add", {{"track", track}})) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(random)));
    DownloadsSnapshot now = downloads_snapshot(*downloads);
    if (chance(0.1) && !now.jobs.empty()) {
      run_command(app, zvk::downloads_cancel, "downloads_cancel", {{"id", now.jobs[random() % now.jobs.size()]}});
    }
    if ((chance(0.3) || now.stored.size() > 24) && !now.stored.empty()) {
      run_command(app, zvk::downloads_remove, "downloads_remove", {{"id", now.stored[random() % now.stored.size()]}});
    }
  }
  done = true;
  for (auto& t : threads) t.join();
  std::printf("added=%ld lookups=%ld reads=%ld listed=%ld\n", added, lookups.load(), reads.load(), listed.load());
  std::fflush(stdout);
  std::_Exit(0);
}
