// The program's downloads without a window, for the kill campaign
// (tests/endure/kill.mjs). It starts the downloads as the program does (the
// store read, interrupted jobs queued again, the queue pumped), then with
// --plan plays a seeded run of the page's download commands (the plan: the
// tracks to add and the chances of a cancel or a removal after each add,
// "cancelChance" and "removeChance", and of a removal at the end,
// "finalRemove"), and exits once no job is left to run.
//
// rename() and remove() below stand in front of the C library's, for two ends:
// every version of downloads.json installed is appended to the journal first,
// so the checker can tell whether the file found after a kill is one the
// program saved (records: "<length>\n<bytes>\n"); and --kill-after KIND:N
// kills the process right after its Nth file operation of that kind ("write",
// the store's temporary file written, before its rename; "save", that rename;
// "move", any other rename; "remove"; "any"), where a kill at a random moment
// would seldom land.
//
// Usage: downloads_endure --ca FILE --api BASE --journal FILE [--plan FILE --seed N]
//                         [--kill-after KIND:N] DATA_DIR
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "app/config.h"
#include "app/setup.h"
#include "downloads/commands.h"
#include "downloads/state.h"
#include "downloads_driver.h"
#include "headless_app.h"

namespace {

int journal_fd = -1;
std::string kill_kind;
int kill_after = 0;
std::atomic<int> kind_count{0};
std::atomic<int> op_count{0};

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void journal(const char* from) {
  std::ifstream in(from, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string record = std::to_string(text.size()) + "\n" + text + "\n";
  if (!write_all(journal_fd, record.data(), record.size())) std::abort();
}

// Counts a finished file operation and ends the process when it is the chosen one.
void after_operation(std::string_view kind) {
  ++op_count;
  if (kill_after <= 0 || (kill_kind != "any" && kill_kind != kind)) return;
  if (++kind_count == kill_after) ::kill(::getpid(), SIGKILL);
}

template <class F>
F real_function(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  static auto real = real_function<int (*)(const char*, const char*)>("rename");
  bool store = std::string_view(to).ends_with("/downloads.json");
  if (store) {
    if (journal_fd >= 0) journal(from);
    after_operation("write");
  }
  int result = real(from, to);
  after_operation(store ? "save" : "move");
  return result;
}

extern "C" int remove(const char* path) {
  static auto real = real_function<int (*)(const char*)>("remove");
  int result = real(path);
  after_operation("remove");
  return result;
}

namespace {

namespace dl = zvk::downloads;
using namespace std::chrono_literals;
using namespace zvk::test;

void wait_idle(dl::Downloads& downloads) {
  while (!downloads_snapshot(downloads).idle) std::this_thread::sleep_for(5ms);
}

template <class T>
const T& pick(std::mt19937& random, const std::vector<T>& from) {
  return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
}

}  // namespace

int main(int argc, char** argv) {
  const HelperArgs args = read_helper_args(argc, argv);
  const std::string api = args.option("--api"), journal_path = args.option("--journal");
  const std::string plan_path = args.option("--plan"), dir = args.dir;
  const auto seed = static_cast<unsigned>(std::strtoul(args.option("--seed").c_str(), nullptr, 10));
  if (std::string spec = args.option("--kill-after"); !spec.empty()) {
    auto colon = spec.find(':');
    if (colon == std::string::npos) return 2;
    kill_kind = spec.substr(0, colon);
    kill_after = std::atoi(spec.c_str() + colon + 1);
  }
  if (dir.empty() || journal_path.empty() || api.empty()) {
    std::fprintf(stderr,
                 "usage: downloads_endure --ca FILE --api BASE --journal FILE [--plan FILE --seed N] "
                 "[--kill-after KIND:N] DATA_DIR\n");
    return 2;
  }
  journal_fd = ::open(journal_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (journal_fd < 0) {
    std::perror(journal_path.c_str());
    return 1;
  }

  HeadlessApp app(api, args.option("--ca"));
  zvk::setup_downloads(app, dir, zvk::downloads_service(app));
  auto* downloads = app.state().try_get<dl::Downloads>();
  if (!downloads) return 1;

  if (!plan_path.empty()) {
    std::ifstream in(plan_path);
    zvk::Json plan = zvk::Json::parse(in);
    std::mt19937 random(seed);
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
    for (const zvk::Json& track : plan.at("tracks")) {
      if (!run_command(app, zvk::downloads_add, "downloads_add", {{"track", track}})) return 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 40)(random)));
      DownloadsSnapshot now = downloads_snapshot(*downloads);
      if (chance(plan.value("cancelChance", 0.15)) && !now.jobs.empty()) {
        run_command(app, zvk::downloads_cancel, "downloads_cancel", {{"id", pick(random, now.jobs)}});
      }
      if (chance(plan.value("removeChance", 0.25)) && !now.stored.empty()) {
        run_command(app, zvk::downloads_remove, "downloads_remove", {{"id", pick(random, now.stored)}});
      }
    }
    wait_idle(*downloads);
    DownloadsSnapshot end = downloads_snapshot(*downloads);
    if (chance(plan.value("finalRemove", 0.5)) && !end.stored.empty()) {
      run_command(app, zvk::downloads_remove, "downloads_remove", {{"id", pick(random, end.stored)}});
    }
  }
  wait_idle(*downloads);
  std::printf("idle ops=%d\n", op_count.load());
  std::fflush(stdout);
  // The queue's threads are still parked: end without tearing them down.
  std::_Exit(0);
}
