#pragma once
// Driving the program's downloads from a helper program: page commands run as
// the bridge runs them, and the state read under the downloads mutex.
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "downloads/state.h"
#include "shell/app.h"
#include "shell/invoke.h"

namespace zvk::test {

// A helper's command line: "--name value" options, and the data folder.
struct HelperArgs {
  std::map<std::string, std::string> options;
  std::string dir;
  std::string option(const std::string& name) const {
    auto it = options.find(name);
    return it == options.end() ? std::string() : it->second;
  }
};

inline HelperArgs read_helper_args(int argc, char** argv) {
  HelperArgs args;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with("--") && i + 1 < argc) {
      args.options[arg] = argv[++i];
    } else {
      args.dir = arg;
    }
  }
  return args;
}

// Runs one page command and waits for its answer; true when it resolved.
inline bool run_command(App& app, rt::Task<void> (*handler)(Invocation), const char* name, Json args) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  Invocation inv;
  inv.name = name;
  inv.args = std::move(args);
  inv.app = &app;
  inv.responder =
      Responder([answer](bool ok, Json) { answer->set_value(ok); }, [answer](std::string) { answer->set_value(true); });
  rt::spawn_task(handler(std::move(inv)));
  return future.get();
}

// Job ids and stored tracks' local ids; idle when no job is queued or running.
struct DownloadsSnapshot {
  std::vector<std::string> jobs;
  std::vector<std::string> stored;
  bool idle = false;
};

inline DownloadsSnapshot downloads_snapshot(downloads::Downloads& downloads) {
  for (;;) {
    if (auto guard = downloads.mutex.try_lock()) {
      DownloadsSnapshot s;
      s.idle = downloads.core.running.empty();
      for (const downloads::Job& job : downloads.core.data.jobs) {
        s.jobs.push_back(job.id);
        if (job.status == downloads::JobState::Queued || job.status == downloads::JobState::Downloading) s.idle = false;
      }
      for (const Json& track : downloads.core.data.tracks)
        s.stored.push_back(downloads::json_str_field(track, "localId"));
      return s;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace zvk::test
