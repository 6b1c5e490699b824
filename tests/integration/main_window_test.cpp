// The real program under the test display: closing its window hides it and
// the process keeps running; "--minimized" starts it hidden; every start
// writes its launcher entry pointing at the running program.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/own_home.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns what the command printed, without its trailing newlines, so a caller can compare it with
// a bare word such as "viewable". A pipe that cannot be opened gives an empty string, and the exit
// status is dropped.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

using zvk::test::eventually;

// One run of build/zvk-testing (the program with its trace) with a home of its own, on the session's display and bus.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zvk-window-XXXXXX";
    root_ = mkdtemp(pattern);
    trace_ = root_ + "/trace";
    std::vector<std::string> env = zvk::test::own_home_env(root_);
    env.push_back("ZVK_TRACE_FILE=" + trace_);
    std::vector<std::string> argv{std::string(ZVK_BINARY_DIR) + "/zvk-testing"};
    argv.insert(argv.end(), args.begin(), args.end());
    // These hold pointers into the strings of argv and env, so both vectors must be complete
    // first: a later push_back could move the strings. The closing null marks the end of each list
    // for posix_spawn.
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    // posix_spawn returns its error instead of setting errno. A pid_ of -1 makes running() false
    // and lets the destructor skip the kill.
    if (posix_spawn(&pid_, cargv[0], nullptr, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
  }
  ~Program() {
    if (pid_ > 0) {
      // The process is waited for before its home is removed, so it cannot write into a folder
      // that is being deleted.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    run("rm -rf '" + root_ + "'");
  }

  bool page_ready() {
    // Until the trace file exists read_file gives an empty string, which just keeps the polling
    // going.
    return eventually([&] { return read_file(trace_).find(" page-ready") != std::string::npos; });
  }
  // With WNOHANG, waitpid gives 0 while the child has not ended, and the pid once it has.
  bool running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  std::string window_state() { return run(std::string(ZVK_BINARY_DIR) + "/x11_window state " + std::to_string(pid_)); }
  // Goes through std::system because the answer is the helper's exit status, which run() does not
  // report.
  bool close_window() {
    return std::system((std::string(ZVK_BINARY_DIR) + "/x11_window close " + std::to_string(pid_)).c_str()) == 0;
  }
  const std::string& root() const { return root_; }
  pid_t pid() const { return pid_; }

 private:
  std::string root_;
  std::string trace_;
  pid_t pid_ = -1;
};

TEST(MainWindowApp, ClosingHidesTheWindowAndTheProgramKeepsRunning) {
  Program program({});
  ASSERT_GT(program.pid(), 0);
  ASSERT_TRUE(program.page_ready());
  ASSERT_TRUE(eventually([&] { return program.window_state() == "viewable"; }));
  ASSERT_TRUE(program.close_window());
  EXPECT_TRUE(eventually([&] { return program.window_state() == "hidden"; }));
  EXPECT_TRUE(program.running());
  // Closing again is impossible while hidden, and the process stays.
  EXPECT_FALSE(program.close_window());
  EXPECT_TRUE(program.running());
}

TEST(MainWindowApp, MinimizedStartStaysHidden) {
  Program program({"--minimized"});
  ASSERT_GT(program.pid(), 0);
  ASSERT_TRUE(program.page_ready());
  std::string state = program.window_state();
  EXPECT_TRUE(state == "hidden" || state == "none") << state;
  EXPECT_TRUE(program.running());
}

TEST(MainWindowApp, EveryStartWritesTheLauncherEntry) {
  Program program({});
  ASSERT_GT(program.pid(), 0);
  ASSERT_TRUE(program.page_ready());
  std::string path = program.root() + "/data/applications/ru.t7wen.zvk.desktop.desktop";
  GKeyFile* entry = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(entry, path.c_str(), G_KEY_FILE_NONE, nullptr)) << path;
  auto value = [&](const char* key) {
    // The returned string belongs to the caller, and a missing key gives null, turned here into an
    // empty string.
    gchar* v = g_key_file_get_string(entry, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
    std::string out = v ? v : "";
    g_free(v);
    return out;
  };
  char* real = realpath((std::string(ZVK_BINARY_DIR) + "/zvk-testing").c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  gchar** argv = nullptr;
  // Splitting by shell rules undoes any quoting of the path, so argv[0] can be compared with the
  // resolved binary.
  ASSERT_TRUE(g_shell_parse_argv(value("Exec").c_str(), nullptr, &argv, nullptr));
  ASSERT_EQ(g_strv_length(argv), 2u);
  EXPECT_EQ(std::string(argv[0]), real);
  EXPECT_EQ(std::string(argv[1]), "%u");
  g_strfreev(argv);
  free(real);
  EXPECT_EQ(value("StartupWMClass"), "ru.t7wen.zvk.desktop");
  // The semicolon closes the list item, so a longer scheme such as "zvk-media;" would not match.
  EXPECT_NE(value("MimeType").find("x-scheme-handler/zvk;"), std::string::npos);
  EXPECT_EQ(value("Type"), "Application");
  g_key_file_free(entry);
}

}  // namespace
