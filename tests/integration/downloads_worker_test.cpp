// Downloads against a real HTTPS server on loopback (tests/helpers/downloads_server.mjs).
#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "app/config.h"
#include "app/session.h"
#include "app/setup.h"
#include "downloads/audio/probe.h"
#include "downloads/commands.h"
#include "downloads/pump.h"
#include "downloads/state.h"
#include "support/audio_fixtures.h"
#include "support/child_checks.h"
#include "support/eventually.h"
#include "support/small_disk.h"
#include "support/test_app.h"

// Every fsync and rename of the process, in the order they happened, while a
// test traces them; the C library does the work.
std::atomic<bool> g_tracing{false};
std::mutex g_trace_mutex;
std::vector<std::string> g_trace;

void trace_step(std::string step) {
  std::lock_guard lock(g_trace_mutex);
  g_trace.push_back(std::move(step));
}

template <class F>
F next_function(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

extern "C" int fsync(int fd) {
  static const auto next = next_function<int (*)(int)>("fsync");
  int result = next(fd);
  if (g_tracing && result == 0) {
    char path[4096];
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    trace_step("fsync " + std::string(path, n > 0 ? static_cast<std::size_t>(n) : 0));
  }
  return result;
}

extern "C" int rename(const char* from, const char* to) {
  static const auto next = next_function<int (*)(const char*, const char*)>("rename");
  int result = next(from, to);
  if (g_tracing && result == 0) trace_step(std::string("rename ") + from + " " + to);
  return result;
}

namespace {

using namespace std::chrono_literals;
using zvk::Json;
namespace dl = zvk::downloads;
namespace rt = zvk::rt;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The node server, with a certificate made for this run.
class Server {
 public:
  explicit Server(const std::filesystem::path& dir) {
    cert_ = dir / "cert.pem";
    auto key = dir / "key.pem";
    std::string make_cert =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key.string() + "' -out '" + cert_.string() + "' >/dev/null 2>&1";
    if (std::system(make_cert.c_str()) != 0) return;
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      std::string script = std::string(ZVK_SOURCE_DIR) + "/tests/helpers/downloads_server.mjs";
      std::string files = (dir / "files").string();
      execlp("node", "node", script.c_str(), cert_.c_str(), key.c_str(), files.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    stdin_ = to_child[1];
    FILE* out = fdopen(from_child[0], "r");
    unsigned port = 0;
    if (out && std::fscanf(out, "PORT %u", &port) == 1) origin_ = "https://127.0.0.1:" + std::to_string(port);
  }
  ~Server() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& origin() const { return origin_; }
  const std::filesystem::path& cert() const { return cert_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::filesystem::path cert_;
  std::string origin_;
};

class ServiceApp : public zvk::test::TestApp {
 public:
  explicit ServiceApp(std::string api_base) : config_(TestApp::config()) { config_.api_base = std::move(api_base); }
  const zvk::AppConfig& config() const override { return config_; }

 private:
  zvk::AppConfig config_;
};

template <class T>
T run_sync(rt::Task<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  rt::spawn_task([](rt::Task<T> t, std::promise<T>& p) -> rt::Task<void> { p.set_value(co_await std::move(t)); }(
                                                           std::move(task), promise));
  return future.get();
}

// The downloads of `app` in `music`, trusting the test server, with short retries.
std::shared_ptr<dl::Downloads> downloads_for(zvk::App& app, const Server& server, const std::filesystem::path& music) {
  auto downloads = std::make_shared<dl::Downloads>();
  downloads->service = zvk::downloads_service(app);
  downloads->music_dir = music;
  zvk::http::ClientOptions options;
  options.ca_file = server.cert().string();
  downloads->http = zvk::http::Client::create(options).value();
  downloads->timing.retry_step = 20ms;
  // The tests follow each event.
  downloads->timing.event_bytes_per_second = 0;
  return downloads;
}

class DownloadsOverHttps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() / ("zvk-dl-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    server_ = new Server(dir_);
  }
  static void TearDownTestSuite() {
    delete server_;
    std::filesystem::remove_all(dir_);
  }

  void SetUp() override {
    ASSERT_FALSE(server_->origin().empty()) << "the test server did not start";
    music_ = dir_ / ("case-" + std::to_string(std::random_device{}())) / "music";
    std::filesystem::create_directories(music_);
    app_ = std::make_unique<ServiceApp>(server_->origin() + "/api");
    auto& session = app_->state().manage<zvk::session::SessionState>();
    session.token = "secret-token";
    downloads_ = downloads_for(*app_, *server_, music_);
    downloads_->timing.piece_timeout = 1500ms;
    downloads_->timing.progress_interval = 0ms;
    ASSERT_TRUE(app_->state().try_manage(downloads_).ok());
  }

  void TearDown() override {
    // Let every worker finish before the application handle goes away.
    for (int i = 0; i < 3000; ++i) {
      auto guard = downloads_->mutex.try_lock();
      if (guard && downloads_->core.running.empty()) break;
      guard.reset();
      std::this_thread::sleep_for(10ms);
    }
  }

  std::string url(const std::string& path) { return server_->origin() + path; }

  Json track(const std::string& id, const std::string& path, Json extra = Json::object()) {
    Json t = {{"id", id}, {"title", "Song " + id}, {"streamUrl", url(path)}};
    for (auto& [k, v] : extra.items()) t[k] = v;
    return t;
  }

  // Runs a downloads command as the page does; true when it succeeded.
  bool call(rt::Task<void> (*body)(zvk::Invocation), const char* name, Json args) {
    std::promise<bool> replied;
    zvk::Invocation inv{name, std::move(args), false, app_.get(),
                        zvk::Responder([&](bool ok, Json) { replied.set_value(ok); })};
    rt::spawn_task(body(std::move(inv)));
    return replied.get_future().get();
  }

  // Adds a track through the command and waits for its job to end.
  dl::Job download(Json t) {
    EXPECT_TRUE(call(zvk::downloads_add, "downloads_add", {{"track", t}}));
    return wait_for_end(dl::json_str_field(t, "id"));
  }

  dl::Job wait_for_end(const std::string& track_id) {
    for (int i = 0; i < 6000; ++i) {
      {
        auto guard = downloads_->mutex.try_lock();
        if (guard) {
          for (const dl::Job& job : downloads_->core.data.jobs) {
            if (dl::json_str_field(job.track, "id") != track_id) continue;
            if ((job.status == "saved" || job.status == "failed" || job.status == "cancelled") &&
                !downloads_->core.running.contains(job.id)) {
              return job;
            }
          }
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "job did not end: " << track_id;
    return {};
  }

  Json stored(const std::string& local_id) {
    auto guard = run_sync(downloads_->mutex.lock());
    for (const Json& t : downloads_->core.data.tracks) {
      if (dl::json_str_field(t, "localId") == local_id) return t;
    }
    return nullptr;
  }

  Json server_log() { return Json::parse(fetch_outside_the_client("/__log"), nullptr, false); }

  std::vector<std::string> requested_paths() {
    std::vector<std::string> paths;
    Json log = server_log();
    for (const Json& entry : log["log"]) paths.push_back(entry["path"]);
    return paths;
  }

  std::size_t count_requests(const std::string& path) {
    auto paths = requested_paths();
    return std::count(paths.begin(), paths.end(), path);
  }

  // A request to the test server with a transfer of its own, not through the
  // program's client (which begins none once the program quits).
  std::string fetch_outside_the_client(const std::string& path) {
    CURL* easy = curl_easy_init();
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url(path).c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, server_->cert().c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
          static_cast<std::string*>(out)->append(data, size * count);
          return size * count;
        });
    CURLcode code = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    EXPECT_EQ(code, CURLE_OK) << path;
    return body;
  }

  std::vector<std::string> music_files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(music_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  static inline std::filesystem::path dir_;
  static inline Server* server_ = nullptr;
  std::filesystem::path music_;
  std::unique_ptr<ServiceApp> app_;
  std::shared_ptr<dl::Downloads> downloads_;
};

std::string expected_audio(std::size_t n) {
  std::string b(n, '\0');
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 31 + 7) & 0xff);
  b.replace(0, 3, "ID3");
  return b;
}

TEST_F(DownloadsOverHttps, ProgressiveDownloadStoresTheBytesAndType) {
  dl::Job job = download(track("p1", "/audio/full.mp3", {{"artworkUrl", url("/art/cover.jpg")}, {"extra", {1, 2}}}));
  EXPECT_EQ(job.status, "saved");
  EXPECT_EQ(job.progress, 100.0);
  EXPECT_EQ(job.bytes, 300u * 1024);
  EXPECT_FALSE(job.error);
  Json t = stored(job.id);
  EXPECT_EQ(t["mime"], "audio/mpeg");
  EXPECT_EQ(t["file"], job.id + ".audio");
  EXPECT_EQ(t["artworkFile"], job.id + ".cover");
  EXPECT_EQ(t["bytes"], 300u * 1024);
  EXPECT_EQ(t["extra"], Json({1, 2}));
  EXPECT_EQ(t["localId"], job.id);
  EXPECT_EQ(t["downloadedAt"].get<std::string>().size(), 24u);
  EXPECT_EQ(read_file(music_ / (job.id + ".audio")), expected_audio(300 * 1024));
  EXPECT_EQ(read_file(music_ / (job.id + ".cover")).substr(0, 3), "\xff\xd8\xff");
  EXPECT_EQ(music_files(), (std::vector<std::string>{job.id + ".audio", job.id + ".cover"}));

  // Progress events rose and never passed 99 before the end.
  double last = -1;
  bool saw_progress = false;
  for (const auto& [name, payload] : app_->events) {
    for (const Json& j : payload["jobs"]) {
      if (j["id"] != job.id || j["status"] != "downloading") continue;
      double p = j["progress"];
      EXPECT_GE(p, last);
      EXPECT_LE(p, 99.0);
      if (p > 0) saw_progress = true;
      last = p;
    }
  }
  EXPECT_TRUE(saw_progress);
  // The saved store file holds the finished job and the stored track.
  auto file = dl::read_store(read_file(music_.parent_path() / "downloads.json"));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->tracks.size(), 1u);
  EXPECT_EQ(file->jobs[0].status, "saved");
}

// A finished download reaches the disk before anything names it: the audio
// is forced to disk before it takes its name, the cover too, and the music
// folder before the store that lists them, whose own text is forced to disk
// before it replaces the old store, and its folder after.
TEST_F(DownloadsOverHttps, AFinishedDownloadIsOnDiskBeforeTheStoreListsIt) {
  g_trace.clear();
  g_tracing = true;
  dl::Job job = download(track("d1", "/audio/full.mp3", {{"artworkUrl", url("/art/cover.jpg")}}));
  g_tracing = false;
  ASSERT_EQ(job.status, "saved");
  const std::string audio = (music_ / (job.id + ".audio")).string();
  const std::filesystem::path store = music_.parent_path() / "downloads.json";
  std::vector<std::string> steps;
  {
    std::lock_guard lock(g_trace_mutex);
    auto from = std::find(g_trace.begin(), g_trace.end(), "fsync " + audio + ".part");
    ASSERT_NE(from, g_trace.end()) << "the audio is never forced to disk";
    steps.assign(from, g_trace.end());
  }
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "fsync " + audio + ".part",
                       "rename " + audio + ".part " + audio,
                       "fsync " + (music_ / (job.id + ".cover")).string(),
                       "fsync " + music_.string(),
                       "fsync " + store.string() + ".tmp",
                       "rename " + store.string() + ".tmp " + store.string(),
                       "fsync " + music_.parent_path().string(),
                   }));
}

// A download that meets a full disk fails with the words a listener reads;
// the system's own text goes to the log. A death test: a fresh child of it
// mounts a small disk for its music folder before it starts a thread.
TEST(DownloadsOnAFullDisk, FailWithTheListenersWords) {
  if (!zvk::test::small_disk_available()) {
    GTEST_SKIP() << "this user cannot mount a small disk: user namespaces are not available here";
  }
  auto download_to_a_full_disk = [] {
    zvk::test::in_fresh_child([] {
      zvk::test::ChildChecks check;
      const auto root = std::filesystem::temp_directory_path() / ("zvk-dl-full-" + std::to_string(getpid()));
      const auto music = root / "data" / "music";
      check(zvk::test::mount_small_disk(music, 64 << 10), "a small disk is mounted");
      {
        Server server(root);
        check(!server.origin().empty(), "the test server started");
        ServiceApp app(server.origin() + "/api");
        auto downloads = downloads_for(app, server, music);
        check(app.state().try_manage(downloads).ok(), "the downloads are registered");
        zvk::Invocation inv{
            "downloads_add",
            {{"track", {{"id", "big"}, {"title", "Big"}, {"streamUrl", server.origin() + "/audio/full.mp3"}}}},
            false,
            &app,
            zvk::Responder([](bool, Json) {})};
        rt::spawn_task(zvk::downloads_add(std::move(inv)));
        std::optional<dl::Job> ended;
        check(zvk::test::eventually([&] {
                auto guard = downloads->mutex.try_lock();
                if (!guard || downloads->core.data.jobs.empty() || !downloads->core.running.empty()) return false;
                const dl::Job& job = downloads->core.data.jobs[0];
                if (job.status != dl::JobState::Failed) return false;
                ended = job;
                return true;
              }),
              "the download ends");
        check(ended && ended->error == "Недостаточно места на диске.", "the failure is told in Russian");
        check(std::filesystem::is_empty(music), "no partial file is left");
        check(rt::shutdown(10s), "the stop ends within its bound");
      }
      zvk::test::remove_small_disk(music);
      std::filesystem::remove_all(root);
      check.finish();
    });
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(download_to_a_full_disk(), ::testing::ExitedWithCode(0), "No space left on device");
}

TEST_F(DownloadsOverHttps, WithoutContentLengthProgressStaysZero) {
  dl::Job job = download(track("n1", "/audio/nolength.mp3", {{"artworkUrl", url("/art/page.html")}}));
  EXPECT_EQ(job.status, "saved");
  EXPECT_EQ(job.bytes, 300u * 1024);
  EXPECT_FALSE(stored(job.id).contains("artworkFile"));
  for (const auto& [name, payload] : app_->events) {
    for (const Json& j : payload["jobs"]) {
      if (j["id"] == job.id && j["status"] == "downloading") EXPECT_EQ(j["progress"], 0.0);
    }
  }
}

// With ticks spaced far apart, the count the throttle held back still goes out
// when the transfer ends, and the job's last event is the whole state with the
// job saved, complete and its track stored.
TEST_F(DownloadsOverHttps, ThrottledProgressKeepsTheLastCountAndTheEnd) {
  downloads_->timing.progress_interval = std::chrono::hours(1);
  // The slow file stops after 200 KiB, so each of its three attempts ends
  // on the piece deadline with a held count.
  downloads_->timing.piece_timeout = 600ms;
  struct Case {
    const char* id;
    const char* path;
    const char* status;
    std::uint64_t bytes;
    double progress;
  } cases[] = {{"whole", "/audio/full.mp3", "saved", 300 * 1024, 99.0},
               {"hls", "/hls/master.m3u8", "saved", 24 + 9000, 99.0},
               {"slow", "/audio/slow.mp3", "failed", 200 * 1024, 200.0 / 300 * 100}};
  for (const Case& c : cases) {
    std::size_t first_event = app_->events.size();
    dl::Job job = download(track(c.id, c.path));
    std::vector<Json> ticks;
    Json last;
    for (std::size_t i = first_event; i < app_->events.size(); ++i) {
      const Json& payload = app_->events[i].second;
      for (const Json& j : payload["jobs"]) {
        if (j["id"] != job.id) continue;
        if (j["status"] == "downloading" && j["bytes"] > 0) ticks.push_back(j);
        last = payload;
      }
    }
    ASSERT_FALSE(ticks.empty()) << c.id;
    // At most the first count and the held one of each attempt.
    EXPECT_LE(ticks.size(), std::string(c.id) == "slow" ? 6u : 2u) << c.id;
    EXPECT_EQ(ticks.back()["bytes"], c.bytes) << c.id;
    EXPECT_EQ(ticks.back()["progress"], c.progress) << c.id;
    // The job's last event is the whole state with its end.
    ASSERT_TRUE(last.contains("tracks")) << c.id;
    auto end = std::find_if(last["jobs"].begin(), last["jobs"].end(), [&](const Json& j) { return j["id"] == job.id; });
    ASSERT_NE(end, last["jobs"].end());
    EXPECT_EQ((*end)["status"], c.status) << c.id;
    std::size_t stored_count = std::count_if(last["tracks"].begin(), last["tracks"].end(),
                                             [&](const Json& t) { return t["localId"] == job.id; });
    if (std::string(c.status) == "saved") {
      EXPECT_EQ((*end)["progress"], 100.0);
      EXPECT_EQ((*end)["bytes"], c.bytes);
      EXPECT_EQ(stored_count, 1u) << c.id;
    } else {
      EXPECT_EQ((*end)["bytes"], c.bytes);
      EXPECT_EQ(stored_count, 0u) << c.id;
    }
  }
}

TEST_F(DownloadsOverHttps, FailuresAndRetries) {
  struct Case {
    const char* path;
    const char* error;
    std::size_t requests;  // of the path: three attempts when retried
  } cases[] = {
      {"/audio/empty.mp3", "Аудиофайл скачан не полностью.", 3},
      {"/audio/short.mp3", "", 3},  // the client's error text or the completeness test
      {"/audio/playlist", "Сервер вернул не аудиофайл.", 1},
      {"/audio/sneaky.mp3", "HLS-загрузка пока не поддерживается.", 1},
      {"/audio/missing.mp3", "Сервер аудио: HTTP 404", 3},
      {"/hls/ts.m3u8", "Формат HLS-потока (например MPEG-TS) пока не поддерживается.", 1},
      {"/hls/aes.m3u8", "Этот HLS-поток зашифрован и недоступен для скачивания.", 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::size_t before = count_requests(c.path);
    dl::Job job = download(track("f" + std::to_string(n++), c.path));
    EXPECT_EQ(job.status, "failed") << c.path;
    ASSERT_TRUE(job.error) << c.path;
    if (*c.error) EXPECT_EQ(*job.error, c.error) << c.path;
    EXPECT_EQ(count_requests(c.path) - before, c.requests) << c.path;
    EXPECT_TRUE(music_files().empty()) << c.path;  // no .part file left
    EXPECT_TRUE(stored(job.id).is_null());
  }
  // The encrypted playlist is refused before any segment is fetched.
  EXPECT_EQ(count_requests("/hls/k.key"), 0u);
  // MPEG-TS segments are fetched, then refused.
  EXPECT_EQ(count_requests("/hls/a.ts"), 1u);
}

TEST_F(DownloadsOverHttps, FollowsAtMostFiveRedirects) {
  dl::Job five = download(track("hop5", "/r/5"));
  EXPECT_EQ(five.status, "saved");
  EXPECT_EQ(five.bytes, 300u * 1024);
  dl::Job six = download(track("hop6", "/r/6"));
  EXPECT_EQ(six.status, "failed");
  EXPECT_EQ(six.error, "Сервер вернул неожиданный ответ.");
  EXPECT_EQ(count_requests("/r/0"), 1u);
}

// What went wrong on the way is told in the listener's words, with the
// status where there is one; never in a library's.
TEST_F(DownloadsOverHttps, FailuresAreToldInRussian) {
  struct Case {
    Json track;
    const char* error;
  } cases[] = {
      // Cut off after half of its announced length.
      {track("cut", "/audio/short.mp3"), "Соединение с сервером прервалось."},
      {track("loop", "/r/9"), "Сервер вернул неожиданный ответ."},
      {{{"id", "html-1"}, {"title", "H"}, {"sourceProvider", "deezer"}}, "Сервис вернул неожиданный ответ."},
      {track("gateway", "/hls/bad-gateway.m3u8"), "HLS-плейлист: HTTP 502"},
      // A port nothing listens on.
      {{{"id", "closed"}, {"title", "C"}, {"streamUrl", "https://127.0.0.1:1/a.mp3"}},
       "Не удалось подключиться к серверу."},
  };
  for (const Case& c : cases) {
    dl::Job job = download(c.track);
    EXPECT_EQ(job.status, "failed") << c.track["id"];
    EXPECT_EQ(job.error, c.error) << c.track["id"];
  }
}

// A plain HTTP port on loopback that counts the connections it is offered.
class PlainListener {
 public:
  PlainListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) return;
        ++connections_;
        ::close(peer);
      }
    });
  }
  ~PlainListener() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  unsigned port() const { return port_; }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  unsigned port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Every fetch of a download is held to https at every hop: a redirect from
// an https address to a plain port on loopback is refused before it connects.
TEST_F(DownloadsOverHttps, RedirectsNeverLeaveHttps) {
  PlainListener plain;
  ASSERT_NE(plain.port(), 0u);
  const std::string port = std::to_string(plain.port());
  const std::string hop = "/to-http/" + port;
  struct Case {
    const char* fetch;
    std::string stream;
    std::string cover;
  } cases[] = {
      {"audio", hop + "/audio.mp3", ""},
      {"cover", "/audio/full.mp3", hop + "/cover.jpg"},
      {"playlist", hop + "/index.m3u8", ""},
      {"variant", "/via-http/" + port + "/master.m3u8", ""},
      {"init segment", "/via-http/" + port + "/init.m3u8", ""},
      {"segment", "/via-http/" + port + "/segment.m3u8", ""},
  };
  for (const Case& c : cases) {
    Json extra = Json::object();
    if (!c.cover.empty()) extra["artworkUrl"] = url(c.cover);
    dl::Job job = download(track(std::string("https-") + c.fetch, c.stream, extra));
    if (c.cover.empty()) {
      EXPECT_EQ(job.status, "failed") << c.fetch;
      EXPECT_EQ(job.error, "Поддерживаются только HTTPS-ссылки.") << c.fetch;
      for (const std::string& name : music_files()) EXPECT_FALSE(name.starts_with(job.id)) << c.fetch;
    } else {
      EXPECT_EQ(job.status, "saved") << c.fetch;
      EXPECT_FALSE(stored(job.id).contains("artworkFile")) << c.fetch;
    }
    EXPECT_EQ(plain.connections(), 0) << c.fetch;
  }
}

// Bodies without end, and one that announces more than a download may take:
// each ends its job with the listener's words, is not tried again and
// leaves no file behind.
TEST_F(DownloadsOverHttps, SizeLimitsEndEndlessAnswers) {
  downloads_->limits = dl::Limits{64 << 10, 256 << 10, 512 << 10};
  // Past the limits, these bound the old behaviour's wait.
  downloads_->timing.playlist_timeout = 5s;
  downloads_->timing.segment_timeout = 5s;
  struct Case {
    const char* path;
    const char* error;
  } cases[] = {
      {"/endless/playlist.m3u8", "HLS-плейлист слишком большой для скачивания."},
      {"/endless/segments.m3u8", "Сегмент HLS слишком большой для скачивания."},
      {"/endless/audio.mp3", "Аудиофайл слишком большой для скачивания."},
      {"/audio/endless.mp3", "Аудиофайл слишком большой для скачивания."},
  };
  for (const Case& c : cases) {
    std::size_t before = count_requests(c.path);
    dl::Job job = download(track(std::string("big") + c.path, c.path));
    EXPECT_EQ(job.status, "failed") << c.path;
    EXPECT_EQ(job.error, c.error) << c.path;
    EXPECT_EQ(count_requests(c.path) - before, 1u) << c.path;
    EXPECT_TRUE(music_files().empty()) << c.path;
  }
  // A declared length past the limit is refused before a byte is written.
  EXPECT_EQ(wait_for_end("big/audio/endless.mp3").bytes, 0u);
}

// A cancel ends a playlist fetch that the server never answers.
TEST_F(DownloadsOverHttps, CancelEndsAPlaylistFetch) {
  ASSERT_TRUE(call(zvk::downloads_add, "downloads_add", {{"track", track("silent", "/hls/silent.m3u8")}}));
  ASSERT_TRUE(zvk::test::eventually([&] { return count_requests("/hls/silent.m3u8") == 1; }));
  std::string id;
  {
    auto guard = run_sync(downloads_->mutex.lock());
    id = downloads_->core.data.jobs[0].id;
  }
  ASSERT_TRUE(call(zvk::downloads_cancel, "downloads_cancel", {{"id", id}}));
  dl::Job job = wait_for_end("silent");
  EXPECT_EQ(job.status, "cancelled");
  EXPECT_EQ(job.error, "Загрузка отменена");
}

TEST_F(DownloadsOverHttps, StalledServerHitsThePieceDeadline) {
  dl::Job job = download(track("s1", "/audio/stall.mp3"));
  EXPECT_EQ(job.status, "failed");
  EXPECT_EQ(job.error, "Сервер долго не отвечает.");
  EXPECT_EQ(count_requests("/audio/stall.mp3"), 3u);
  EXPECT_TRUE(music_files().empty());
}

TEST_F(DownloadsOverHttps, CancelDuringTheTransfer) {
  std::promise<bool> replied;
  zvk::Invocation add{"downloads_add",
                      {{"track", track("c1", "/audio/slow.mp3")}},
                      false,
                      app_.get(),
                      zvk::Responder([&](bool ok, Json) { replied.set_value(ok); })};
  rt::spawn_task(zvk::downloads_add(std::move(add)));
  ASSERT_TRUE(replied.get_future().get());
  // Wait until some bytes arrived.
  std::string id;
  for (int i = 0; i < 1000 && id.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    auto guard = downloads_->mutex.try_lock();
    if (guard && !downloads_->core.data.jobs.empty() && downloads_->core.data.jobs[0].bytes > 0) {
      id = downloads_->core.data.jobs[0].id;
    }
  }
  ASSERT_FALSE(id.empty());
  std::promise<bool> cancelled;
  zvk::Invocation cancel{"downloads_cancel", {{"id", id}}, false, app_.get(), zvk::Responder([&](bool ok, Json) {
                           cancelled.set_value(ok);
                         })};
  rt::spawn_task(zvk::downloads_cancel(std::move(cancel)));
  ASSERT_TRUE(cancelled.get_future().get());
  // The cancel's own event still shows the job running.
  EXPECT_EQ(app_->events.back().second["jobs"][0]["status"], "downloading");
  dl::Job job = wait_for_end("c1");
  EXPECT_EQ(job.status, "cancelled");
  EXPECT_EQ(job.error, "Загрузка отменена");
  EXPECT_GT(job.bytes, 0u);
  EXPECT_EQ(count_requests("/audio/slow.mp3"), 1u);
  EXPECT_TRUE(music_files().empty());
}

TEST_F(DownloadsOverHttps, ServiceTrackGetsItsLinkWithTheBearerToken) {
  dl::Job job = download({{"id", "ya 1/x"}, {"title", "Y"}, {"sourceProvider", "yandex"}});
  EXPECT_EQ(job.status, "saved");
  EXPECT_EQ(stored(job.id)["mime"], "audio/mpeg");
  Json log = server_log()["log"];
  auto link = std::find_if(log.begin(), log.end(), [](const Json& e) { return e["method"] == "POST"; });
  ASSERT_NE(link, log.end());
  EXPECT_EQ((*link)["path"], "/api/tracks/ya%201%2Fx/yandex-playback");
  EXPECT_EQ((*link)["auth"], "Bearer secret-token");
  EXPECT_EQ((*link)["accept"], "application/json");
  EXPECT_EQ((*link)["type"], "application/json");
  EXPECT_EQ((*link)["body"], "{}");
  // Attempt 0 never refreshes the track.
  EXPECT_EQ(count_requests("/api/tracks/ya%201%2Fx"), 0u);

  // No link in the answer: retried, each retry refreshing the track first.
  dl::Job failed = download({{"id", "nolink-1"}, {"title", "Y"}, {"sourceProvider", "deezer"}});
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.error, "Сервис не вернул ссылку на аудио.");
  std::vector<std::string> calls;
  for (const std::string& p : requested_paths()) {
    if (p.find("nolink") != std::string::npos) calls.push_back(p);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"/api/tracks/nolink%2D1/deezer-playback", "/api/tracks/nolink%2D1",
                                             "/api/tracks/nolink%2D1/deezer-playback", "/api/tracks/nolink%2D1",
                                             "/api/tracks/nolink%2D1/deezer-playback"}));
}

TEST_F(DownloadsOverHttps, RefreshBringsANewLinkOnRetry) {
  dl::Job job = download(track("r1", "/audio/missing.mp3"));
  EXPECT_EQ(job.status, "saved");
  Json t = stored(job.id);
  EXPECT_EQ(t["updatedAt"], "2026-02-03T04:05:06.000Z");
  EXPECT_EQ(t["streamUrl"], url("/audio/full.mp3"));
  // A key that is no field of a track is not taken.
  EXPECT_FALSE(t.contains("refreshed"));
}

// A refresh gives the stored track only the track's fields that fit their
// kind and size: the rest of a bad answer never reaches the store, which
// reads back whole at the next start. An answer past the size of a track's
// data is cut off and taken for none.
TEST_F(DownloadsOverHttps, RefreshTakesOnlyTheTrackFieldsThatFit) {
  const Json own = {{"artist", "Own artist"}, {"durationMs", 1000}, {"available", true}};
  dl::Job misfit = download(track("misfit", "/audio/missing.mp3", own));
  ASSERT_EQ(misfit.status, "saved") << misfit.error.value_or("");
  Json t = stored(misfit.id);
  EXPECT_EQ(t["title"], "Song misfit");
  EXPECT_EQ(t["artist"], "Own artist");
  EXPECT_EQ(t["durationMs"], 1000);
  EXPECT_EQ(t["available"], true);
  EXPECT_FALSE(t.contains("deep"));
  EXPECT_TRUE(t["artworkUrl"].is_null());
  EXPECT_EQ(t["updatedAt"], "2026-02-03T04:05:06.000Z");

  dl::Job long_title = download(track("long", "/audio/missing.mp3", own));
  ASSERT_EQ(long_title.status, "saved") << long_title.error.value_or("");
  EXPECT_EQ(stored(long_title.id)["title"], "Song long");
  // An empty text is a text of its kind.
  EXPECT_EQ(stored(long_title.id)["artist"], "");

  dl::Job huge = download(track("huge", "/audio/missing.mp3"));
  EXPECT_EQ(huge.status, "failed");
  EXPECT_EQ(huge.error, "Сервер аудио: HTTP 404");
  EXPECT_EQ(count_requests("/api/tracks/huge"), 2u);

  auto file = dl::read_store(read_file(music_.parent_path() / "downloads.json"));
  ASSERT_TRUE(file.ok()) << file.error_text();
  EXPECT_EQ(file->tracks.size(), 2u);
  EXPECT_EQ(file->tracks[0]["title"], "Song misfit");
}

// The link request and the refresh read at most a small answer: one that
// goes on is cut off as it arrives, and the download says the service
// answered unexpectedly.
TEST_F(DownloadsOverHttps, ServiceAnswersAreCutOffPastTheirLimit) {
  // Bounds the wait of a reader with no limit.
  downloads_->timing.service_timeout = 5s;
  dl::Job job = download({{"id", "endless"}, {"title", "E"}, {"sourceProvider", "yandex"}});
  EXPECT_EQ(job.status, "failed");
  EXPECT_EQ(job.error, "Сервис вернул неожиданный ответ.");
  EXPECT_EQ(count_requests("/api/tracks/endless/yandex-playback"), 3u);
  Json sent = server_log()["sent"];
  for (const char* path : {"/api/tracks/endless/yandex-playback", "/api/tracks/endless"}) {
    ASSERT_TRUE(sent.contains(path)) << path;
    // What the client took before it stopped, and what the sockets held.
    EXPECT_LT(sent[path].get<std::uint64_t>(), 16u << 20) << path;
  }
}

TEST_F(DownloadsOverHttps, HlsMasterVariantAndInitSegment) {
  dl::Job job = download(track("h1", "/hls/master.m3u8"));
  EXPECT_EQ(job.status, "saved") << job.error.value_or("");
  Json t = stored(job.id);
  EXPECT_EQ(t["mime"], "audio/mp4");
  std::string bytes = read_file(music_ / (job.id + ".audio"));
  EXPECT_EQ(bytes.size(), 24u + 9000u);
  EXPECT_EQ(bytes.substr(4, 4), "ftyp");
  auto paths = requested_paths();
  std::vector<std::string> hls;
  for (const auto& p : paths) {
    if (p.starts_with("/hls/master") || p.starts_with("/hls/v2/") || p.starts_with("/hls/init")) hls.push_back(p);
  }
  EXPECT_EQ(hls, (std::vector<std::string>{"/hls/master.m3u8", "/hls/v2/index.m3u8", "/hls/init.mp4",
                                           "/hls/v2/seg1.m4s", "/hls/v2/seg2.m4s"}));
  std::vector<double> progress;
  for (const auto& [name, payload] : app_->events) {
    for (const Json& j : payload["jobs"]) {
      if (j["id"] == job.id && j["status"] == "downloading" && j["progress"] > 0.0) {
        if (progress.empty() || progress.back() != j["progress"]) progress.push_back(j["progress"]);
      }
    }
  }
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_DOUBLE_EQ(progress[0], 100.0 / 3);
  EXPECT_DOUBLE_EQ(progress[1], 200.0 / 3);
  EXPECT_EQ(progress[2], 99.0);
}

// The segments of an HLS stream of MP3 each bring their own tag and index
// frame; laid end to end, a player takes the first segment's length for the
// whole. The stored file is one stream that says its whole length.
TEST_F(DownloadsOverHttps, HlsOfMp3SegmentsIsStoredAsOneStream) {
  if (!zvk::test::audio_fixtures_missing().empty()) GTEST_SKIP() << zvk::test::audio_fixtures_missing();
  std::filesystem::path files = dir_ / "files";
  ASSERT_TRUE(zvk::test::make_mp3_segments(files, 9));
  std::size_t segments = zvk::test::segments_in(files).size();
  ASSERT_GE(segments, 4u);
  dl::Job job = download(track("mp3-segments", "/files/index.m3u8"));
  ASSERT_EQ(job.status, "saved") << job.error.value_or("");
  Json t = stored(job.id);
  EXPECT_EQ(t["mime"], "audio/mpeg");
  std::filesystem::path file = music_ / (job.id + ".audio");
  EXPECT_EQ(t["bytes"], std::filesystem::file_size(file));
  auto bytes = dl::audio::FileBytes::open(file);
  ASSERT_TRUE(bytes);
  dl::audio::AudioFacts facts = dl::audio::probe_audio(**bytes);
  ASSERT_TRUE(facts.mpeg.has_value());
  // One tag and one index frame, which counts every frame of the stream.
  EXPECT_EQ(facts.mpeg->inner_tags, 0u);
  EXPECT_EQ(facts.mpeg->index_frames, 1u);
  ASSERT_TRUE(facts.mpeg->index && facts.mpeg->index->frames);
  EXPECT_EQ(*facts.mpeg->index->frames, facts.mpeg->frames);
  EXPECT_NEAR(*facts.duration_ms / 1000.0, 9, 0.1);
  EXPECT_NEAR(zvk::test::decoded_seconds(file), 9, 0.1);
  EXPECT_EQ(std::filesystem::directory_iterator(music_) == std::filesystem::directory_iterator(), false);
  for (const auto& entry : std::filesystem::directory_iterator(music_))
    EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
}

TEST_F(DownloadsOverHttps, HlsUrisResolveAgainstWhereThePlaylistWasServedFrom) {
  auto before = count_requests("/hls/v2/index.m3u8");
  dl::Job job = download(track("h2", "/links/stream.m3u8"));
  EXPECT_EQ(job.status, "saved") << job.error.value_or("");
  EXPECT_EQ(count_requests("/hls/v2/index.m3u8"), before + 1);
  EXPECT_EQ(count_requests("/links/v2/index.m3u8"), 0u);
  EXPECT_EQ(read_file(music_ / (job.id + ".audio")).size(), 24u + 9000u);
}

TEST_F(DownloadsOverHttps, FiveQueuedJobsRunThreeAtATimeInListOrder) {
  {
    auto guard = run_sync(downloads_->mutex.lock());
    for (int i = 1; i <= 5; ++i) {
      downloads_->core.data.jobs.push_back(
          dl::Job{"job" + std::to_string(i), track("q" + std::to_string(i), "/gate/g" + std::to_string(i) + ".mp3"),
                  "queued", 0.0, 0, std::nullopt});
    }
  }
  rt::spawn_task(dl::resume_downloads_task(*app_, downloads_));
  auto waiting = [&](std::size_t n) {
    std::set<std::string> names;
    for (int i = 0; i < 1000; ++i) {
      names.clear();
      Json log = server_log();
      for (const Json& w : log["waiting"]) names.insert(w.get<std::string>());
      if (names.size() >= n) break;
      std::this_thread::sleep_for(10ms);
    }
    return names;
  };
  auto release = [&](const std::string& name) {
    EXPECT_EQ(fetch_outside_the_client("/__release/" + name), "released");
  };
  EXPECT_EQ(waiting(3), (std::set<std::string>{"g1", "g2", "g3"}));
  release("g2");
  EXPECT_EQ(waiting(3), (std::set<std::string>{"g1", "g3", "g4"}));
  release("g1");
  EXPECT_EQ(waiting(3), (std::set<std::string>{"g3", "g4", "g5"}));
  release("g3");
  release("g4");
  release("g5");
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(wait_for_end("q" + std::to_string(i)).status, "saved");
}

// A quit is no cancel: what runs when the program decides to quit finishes
// its audio or stays as the store has it, no job starts, and after the stop
// every job still resumes at the next start. A death test, as the runtime
// stays stopped.
TEST_F(DownloadsOverHttps, QuittingLeavesEveryUnfinishedJobResumable) {
  auto quit_in_flight = [&] {
    zvk::test::ChildChecks check;
    const std::vector<std::pair<std::string, std::string>> plan = {
        {"stalls", "/audio/stall.mp3"},     // fails after the quit: left as it is
        {"gated", "/gate/q.mp3"},           // its audio ends after the quit: saved
        {"endless", "/audio/endless.mp3"},  // runs until the stop aborts it
        {"waiting", "/audio/full.mp3"},     // queued: never starts
    };
    {
      auto guard = run_sync(downloads_->mutex.lock());
      for (const auto& [id, path] : plan) {
        downloads_->core.data.jobs.push_back(dl::Job{id, track(id, path), "queued", 0.0, 0, std::nullopt});
      }
      std::uint64_t save = dl::queue_store_save(*downloads_);
      guard.release();
      run_sync(downloads_->store_writer.saved(save));
    }
    rt::spawn_task(dl::resume_downloads_task(*app_, downloads_));
    auto job = [&](const std::string& id) {
      auto guard = run_sync(downloads_->mutex.lock());
      for (const dl::Job& j : downloads_->core.data.jobs) {
        if (j.id == id) return dl::clone_job(j);
      }
      return dl::Job{};
    };
    check(zvk::test::eventually([&] {
            return job("stalls").bytes > 0 && job("endless").bytes > 0 && server_log()["waiting"].size() == 1;
          }),
          "three downloads under way");

    rt::close();
    // The client begins no transfer now: the release goes around it.
    check(fetch_outside_the_client("/__release/q") == "released", "the gate released");
    // The stalled one gives up after its piece deadline; the endless one is the last task.
    check(zvk::test::eventually([&] { return job("gated").status == "saved" && rt::running_tasks() == 1; }),
          "the gated download saved and the stalled one ended");
    check(job("stalls").status == "downloading" && !job("stalls").error, "a failure while quitting is no failure");
    check(job("waiting").status == "queued", "a queued job waits");
    check(count_requests("/audio/stall.mp3") == 1, "no retry while quitting");
    check(count_requests("/audio/full.mp3") == 0, "no download starts while quitting");

    check(rt::shutdown(10s), "the stop ends within its bound");
    auto saved = dl::read_store(read_file(music_.parent_path() / "downloads.json"));
    check(saved.ok(), "the store reads back");
    if (saved) {
      dl::requeue_interrupted(*saved);
      std::map<std::string, std::string> statuses;
      for (const dl::Job& j : saved->jobs) {
        statuses[j.id] = std::string(j.status.word());
        check(!j.error, "no job carries an error");
      }
      check(statuses ==
                std::map<std::string, std::string>{
                    {"endless", "queued"}, {"gated", "saved"}, {"stalls", "queued"}, {"waiting", "queued"}},
            "the saved jobs resume at the next start, the finished one is kept");
      check(saved->tracks.size() == 1 && dl::json_str_field(saved->tracks[0], "localId") == "gated",
            "the finished download is stored");
    }
    // The aborted one keeps its partial file, named by its job, as after a kill.
    auto files = music_files();
    check(files == std::vector<std::string>{"endless.audio.part", "gated.audio"}, "no file that no job names");
    check.finish();
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quit_in_flight(), ::testing::ExitedWithCode(0), "");
}

// Audio that completes once the quit has begun: the track is stored with its
// cover, or, when the stop cuts the cover's fetch short, not stored at all and
// its job resumes at the next start. Never stored for good without a cover the
// server serves.
TEST_F(DownloadsOverHttps, AudioCompletingAtTheQuitIsStoredWithItsCoverOrResumes) {
  auto quit_as_the_audio_ends = [&] {
    zvk::test::ChildChecks check;
    {
      auto guard = run_sync(downloads_->mutex.lock());
      downloads_->core.data.jobs.push_back(
          dl::Job{"covered", track("covered", "/gate/a1.mp3", {{"artworkUrl", url("/art/cover.jpg")}}), "queued", 0.0,
                  0, std::nullopt});
      downloads_->core.data.jobs.push_back(dl::Job{"late",
                                                   track("late", "/gate/a2.mp3", {{"artworkUrl", url("/gate/c2.jpg")}}),
                                                   "queued", 0.0, 0, std::nullopt});
    }
    rt::spawn_task(dl::resume_downloads_task(*app_, downloads_));
    auto waiting = [&](const std::string& gate) {
      Json log = server_log();
      for (const Json& name : log["waiting"]) {
        if (name == gate) return true;
      }
      return false;
    };
    check(zvk::test::eventually([&] { return waiting("a1") && waiting("a2"); }), "both transfers under way");

    rt::close();
    check(fetch_outside_the_client("/__release/a1") == "released", "the first audio ends");
    check(fetch_outside_the_client("/__release/a2") == "released", "the second audio ends");
    // The second cover is held until the stop.
    check(zvk::test::eventually([&] { return waiting("c2") && rt::running_tasks() == 1; }),
          "the first download ended and the second waits for its cover");
    check(rt::shutdown(10s), "the stop ends within its bound");

    auto saved = dl::read_store(read_file(music_.parent_path() / "downloads.json"));
    check(saved.ok(), "the store reads back");
    if (saved) {
      check(saved->tracks.size() == 1 && dl::json_str_field(saved->tracks[0], "localId") == "covered" &&
                dl::json_str_field(saved->tracks[0], "artworkFile") == "covered.cover",
            "the track is stored with its cover");
      dl::requeue_interrupted(*saved);
      for (const dl::Job& job : saved->jobs) {
        check(job.status == (job.id == "covered" ? "saved" : "queued") && !job.error,
              "the other job resumes at the next start");
      }
    }
    check(read_file(music_ / "covered.cover") == fetch_outside_the_client("/art/cover.jpg"),
          "the cover is the one served");
    check(music_files() == std::vector<std::string>{"covered.audio", "covered.cover", "late.audio.part"},
          "the unfinished job keeps only its partial file");
    check.finish();
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quit_as_the_audio_ends(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
