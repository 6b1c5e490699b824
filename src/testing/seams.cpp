// The seams of the test build (zvk-testing): a trace file of the shell's
// moments (ZVK_TRACE_FILE) and file dialogs answered from a file
// (ZVK_TEST_DIALOG_ANSWERS, logged to ZVK_TEST_DIALOG_LOG), a Discord
// application id (ZVK_TEST_DISCORD_APP_ID), an update key
// (ZVK_TEST_UPDATE_PUBKEY), a slow exit that traces the
// threads still alive (ZVK_TEST_EXIT_PAUSE_MS), and the --automation switch
// that lets WebKitWebDriver control the window. The product links
// src/app/seams.cpp instead, which has none of them.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "app/seams.h"
#include "base/json.h"

namespace zvk {

namespace {

// Appends one line per moment, after the time in microseconds.
void append_trace(const std::string& path, const std::string& line) {
  // Never destroyed: the exit handler traces too.
  static auto* mutex = new std::mutex;
  std::lock_guard lock(*mutex);
  std::ofstream out(path, std::ios::app);
  auto now = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count();
  out << now << " " << line << "\n";
}

// The request as the log names it, one JSON object a line.
std::string describe_dialog_request(const DialogRequest& request) {
  Json filters = Json::array();
  for (const auto& filter : request.filters) {
    filters.push_back(Json{{"name", filter.name}, {"extensions", filter.extensions}});
  }
  const char* kind = request.kind == DialogRequest::Kind::SaveFile    ? "save"
                     : request.kind == DialogRequest::Kind::OpenFiles ? "open-files"
                                                                      : "open-file";
  Json out{{"kind", kind}, {"filters", filters}};
  if (request.kind == DialogRequest::Kind::SaveFile) out["name"] = request.suggested_name;
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Answers from a file, one JSON line per dialog: null (cancelled) or an array
// of chosen entries. Each dialog takes the first line and leaves the rest, so
// a test can add answers while the program runs. No line left: cancelled.
class ScriptedDialogBackend : public DialogBackend {
 public:
  explicit ScriptedDialogBackend(std::string answers, std::string log)
      : answers_(std::move(answers)), log_(std::move(log)) {}

  void show(const DialogRequest& request, std::function<void(DialogAnswer)> done) override {
    DialogAnswer answer;
    {
      std::lock_guard lock(mutex_);
      if (!log_.empty()) {
        std::ofstream(log_, std::ios::app) << describe_dialog_request(request) << '\n';
      }
      std::ifstream in(answers_);
      std::string first;
      std::ostringstream rest;
      if (in && std::getline(in, first)) {
        rest << in.rdbuf();
        in.close();
        std::ofstream(answers_, std::ios::trunc) << rest.str();
        Json parsed = Json::parse(first, nullptr, false);
        if (parsed.is_array()) {
          std::vector<std::string> entries;
          for (const auto& item : parsed) {
            if (item.is_string()) entries.push_back(item.get<std::string>());
          }
          answer = std::move(entries);
        }
      }
    }
    done(std::move(answer));
  }

 private:
  std::mutex mutex_;
  std::string answers_;
  std::string log_;
};

// The names of this process's threads, sorted, comma-separated.
std::string thread_names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ",") + name;
  return out;
}

// Kept past every static object's end, for the exit handler.
std::string* g_exit_trace = nullptr;
std::chrono::milliseconds g_exit_pause{0};

// Runs after the program's static objects are gone: a worker still running
// now meets destroyed objects, and the pause gives it the time to.
void pause_at_exit() {
  if (g_exit_trace) append_trace(*g_exit_trace, "exit-threads " + thread_names());
  std::this_thread::sleep_for(g_exit_pause);
  if (g_exit_trace) append_trace(*g_exit_trace, "exit-end");
}

}  // namespace

TestSeams test_seams() {
  TestSeams seams;
  const char* trace = std::getenv("ZVK_TRACE_FILE");
  if (trace && *trace) {
    seams.trace = [path = std::string(trace)](const std::string& line) { append_trace(path, line); };
  }
  // A slow exit (ZVK_TEST_EXIT_PAUSE_MS), as on a loaded machine.
  if (const char* pause = std::getenv("ZVK_TEST_EXIT_PAUSE_MS"); pause && *pause) {
    g_exit_pause = std::chrono::milliseconds(std::atol(pause));
    if (trace && *trace) g_exit_trace = new std::string(trace);
    std::atexit(pause_at_exit);
  }
  if (const char* answers = std::getenv("ZVK_TEST_DIALOG_ANSWERS"); answers && *answers) {
    const char* log = std::getenv("ZVK_TEST_DIALOG_LOG");
    seams.dialogs = std::make_shared<ScriptedDialogBackend>(answers, log ? log : "");
  }
  if (const char* id = std::getenv("ZVK_TEST_DISCORD_APP_ID"); id && *id) seams.discord_application_id = id;
  if (const char* key = std::getenv("ZVK_TEST_UPDATE_PUBKEY"); key && *key) seams.update_pubkey = key;
  seams.automation_switch = true;
  return seams;
}

}  // namespace zvk
