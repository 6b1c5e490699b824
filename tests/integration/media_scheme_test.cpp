// The local media scheme in the running program, in both of its forms: the
// loopback web-view form fetched from outside with its per-run token and
// Host check, and both forms loaded by the page's image and audio elements.
// The program runs under WebKitWebDriver so the test can read the announced
// media base.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "downloads/store.h"
#include "shell/json.h"
#include "support/eventually.h"
#include "support/own_home.h"

namespace {

namespace fs = std::filesystem;
using zvk::Json;

struct HttpReply {
  long status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

size_t collect_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

size_t collect_header(char* data, size_t size, size_t count, void* out) {
  std::string line(data, size * count);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * count;
}

HttpReply http(const std::string& method, const std::string& url, const std::string& body = {},
               std::vector<std::string> headers = {}) {
  HttpReply reply;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  if (!body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    headers.push_back("Content-Type: application/json");
  }
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

int free_port() {
  // Port 0 on a throwaway curl-free socket: ask the kernel.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

using zvk::test::eventually;

// A 1x1 PNG: stored artwork is always announced as JPEG, and the page's
// image decoder goes by the bytes.
const unsigned char kPng[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                              0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                              0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                              0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
                              0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Three seconds of a 440 Hz tone as 8 kHz mono 16-bit PCM WAV.
std::string tone_wav() {
  const std::uint32_t rate = 8000, samples = rate * 3, data_bytes = samples * 2;
  std::string out;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto u16 = [&](std::uint16_t v) {
    for (int i = 0; i < 2; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  out += "RIFF";
  u32(36 + data_bytes);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(data_bytes);
  for (std::uint32_t i = 0; i < samples; ++i) {
    double v = std::sin(2 * M_PI * 440.0 * i / rate) * 8000;
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
  }
  return out;
}

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 13 + i / 509) & 0xff);
  return out;
}

// WebKitWebDriver with the program under automation, in a home of its own
// whose data folder holds a store with one downloaded track.
class MediaSchemeApp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char name[] = "/tmp/zvk-media-app-XXXXXX";
    root_ = mkdtemp(name);
    fs::path data = fs::path(root_) / "data" / "ru.t7wen.zvk.desktop";
    fs::create_directories(data / "music");
    audio_ = pattern(3 * 1024 * 1024 + 17);
    std::ofstream(data / "music" / "abc.audio", std::ios::binary).write(audio_.data(), audio_.size());
    std::ofstream(data / "music" / "abc.cover", std::ios::binary)
        .write(reinterpret_cast<const char*>(kPng), sizeof kPng);
    std::string wav = tone_wav();
    std::ofstream(data / "music" / "tone.wav", std::ios::binary).write(wav.data(), wav.size());
    zvk::downloads::Data store;
    store.tracks.push_back(Json{{"id", "track-1"},
                                {"title", "Title"},
                                {"artist", "Artist"},
                                {"localId", "abc"},
                                {"file", "abc.audio"},
                                {"artworkFile", "abc.cover"},
                                {"mime", "audio/mp4"},
                                {"bytes", audio_.size()}});
    store.tracks.push_back(Json{{"id", "local:tone"}, {"title", "Tone"}, {"localId", "tone"}, {"file", "tone.wav"}});
    auto text = zvk::downloads::write_store(store);
    ASSERT_TRUE(text.ok());
    std::ofstream(data / "downloads.json") << *text;

    port_ = free_port();
    std::vector<std::string> env = zvk::test::own_home_env(root_);
    // Native dialogs answer from a file the tests fill in.
    answers_ = root_ + "/dialog-answers";
    dialog_log_ = root_ + "/dialog-log";
    std::ofstream(answers_).flush();
    env.push_back("ZVK_TEST_DIALOG_ANSWERS=" + answers_);
    env.push_back("ZVK_TEST_DIALOG_LOG=" + dialog_log_);
    std::vector<std::string> argv{"WebKitWebDriver", "--port=" + std::to_string(port_)};
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&driver_pid_, "WebKitWebDriver", nullptr, nullptr, cargv.data(), cenv.data()), 0);
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    ASSERT_TRUE(eventually([] { return http("GET", base_ + "/status").status == 200; }));

    Json capabilities{{"capabilities",
                       {{"alwaysMatch",
                         {{"webkitgtk:browserOptions",
                           {{"binary", std::string(ZVK_BINARY_DIR) + "/zvk-testing"}, {"args", {"--automation"}}}}}}}}};
    auto created = http("POST", base_ + "/session", capabilities.dump());
    ASSERT_EQ(created.status, 200) << created.body;
    session_ = Json::parse(created.body)["value"]["sessionId"];
    ASSERT_TRUE(eventually([] {
      Json base = execute("return (window.__ZVK__ && window.__ZVK__.mediaBase) || ''");
      if (!base.is_string() || base.get<std::string>().empty()) return false;
      media_base_ = base;
      return true;
    }));
  }

  static void TearDownTestSuite() {
    if (!session_.empty()) http("DELETE", base_ + "/session/" + session_);
    if (driver_pid_ > 0) {
      ::kill(driver_pid_, SIGTERM);
      ::waitpid(driver_pid_, nullptr, 0);
    }
    // The program's web processes may still be writing their storage while
    // they exit: removal is tried again until the folder is gone.
    std::error_code error;
    for (int attempt = 0; attempt < 50 && (fs::remove_all(root_, error), fs::exists(root_, error)); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  static Json execute(const std::string& script) {
    auto reply = http("POST", base_ + "/session/" + session_ + "/execute/sync",
                      Json{{"script", script}, {"args", Json::array()}}.dump());
    if (reply.status != 200) return nullptr;
    return Json::parse(reply.body)["value"];
  }

  // Runs an async function body in the page and returns its value.
  static Json run_in_page(const std::string& body) {
    std::string script =
        "const done = arguments[arguments.length - 1];"
        "(async () => { " +
        body + " })().then(done, (e) => done({error: String(e)}));";
    auto reply = http("POST", base_ + "/session/" + session_ + "/execute/async",
                      Json{{"script", script}, {"args", Json::array()}}.dump());
    if (reply.status != 200) return Json{{"error", reply.body}};
    return Json::parse(reply.body)["value"];
  }

  static std::string host_header() { return "Host: " + media_host(); }
  static std::string media_host() {
    // "http://127.0.0.1:PORT/TOKEN/" -> "127.0.0.1:PORT"
    std::string rest = media_base_.substr(7);
    return rest.substr(0, rest.find('/'));
  }

  static inline std::string root_;
  static inline std::string audio_;
  static inline int port_ = 0;
  static inline pid_t driver_pid_ = -1;
  static inline std::string base_;
  static inline std::string session_;
  static inline std::string media_base_;
  static inline std::string answers_;
  static inline std::string dialog_log_;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(MediaSchemeApp, LoopbackFormServesRangesWithTheStoredType) {
  ASSERT_TRUE(media_base_.starts_with("http://127.0.0.1:")) << media_base_;
  auto part = http("GET", media_base_ + "audio/abc", {}, {"Range: bytes=100-199"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, audio_.substr(100, 100));
  EXPECT_EQ(part.headers["content-type"], "audio/mp4");
  EXPECT_EQ(part.headers["content-range"], "bytes 100-199/" + std::to_string(audio_.size()));
  EXPECT_EQ(part.headers["content-length"], "100");
  EXPECT_EQ(part.headers["accept-ranges"], "bytes");
  EXPECT_EQ(part.headers["access-control-allow-origin"], "*");

  auto whole = http("GET", media_base_ + "audio/abc");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, audio_);

  auto tail = http("GET", media_base_ + "audio/abc", {}, {"Range: bytes=-17"});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, audio_.substr(audio_.size() - 17));

  auto refused = http("GET", media_base_ + "audio/abc", {}, {"Range: bytes=99999999-"});
  EXPECT_EQ(refused.status, 416);
  EXPECT_EQ(refused.headers["content-range"], "bytes */" + std::to_string(audio_.size()));

  auto artwork = http("GET", media_base_ + "artwork/abc");
  EXPECT_EQ(artwork.status, 200);
  EXPECT_EQ(artwork.headers["content-type"], "image/jpeg");
  EXPECT_EQ(artwork.body, std::string(reinterpret_cast<const char*>(kPng), sizeof kPng));
  EXPECT_EQ(http("GET", media_base_ + "audio/tone").headers["content-type"], "audio/wav");

  EXPECT_EQ(http("GET", media_base_ + "audio/unknown").status, 404);
}

TEST_F(MediaSchemeApp, LoopbackFormChecksTokenAndHost) {
  ASSERT_FALSE(media_base_.empty());
  std::string origin = "http://" + media_host() + "/";
  std::string token = media_base_.substr(origin.size(), media_base_.size() - origin.size() - 1);
  std::string wrong = token;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(http("GET", origin + wrong + "/audio/abc").status, 404);
  EXPECT_EQ(http("GET", origin + "audio/abc").status, 404);
  EXPECT_EQ(http("GET", media_base_ + "audio/abc", {}, {"Host: evil.example"}).status, 404);
  EXPECT_EQ(http("GET", media_base_ + "audio/abc", {}, {host_header()}).status, 200);
}

TEST_F(MediaSchemeApp, PageElementsLoadBothForms) {
  ASSERT_FALSE(media_base_.empty());
  Json result = run_in_page(R"JS(
    const image = (src) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve({ loaded: true, width: img.naturalWidth });
      img.onerror = () => resolve({ loaded: false });
      img.src = src;
    });
    const base = window.__ZVK__.mediaBase;
    const audio = await new Promise((resolve) => {
      const el = new Audio();
      el.preload = 'auto';
      el.muted = true;
      const timer = setTimeout(() => resolve({ error: 'no metadata' }), 30000);
      el.onerror = () => { clearTimeout(timer); resolve({ error: 'media error ' + (el.error && el.error.code) }); };
      el.onloadedmetadata = () => {
        el.onseeked = () => { clearTimeout(timer); resolve({ duration: el.duration, position: el.currentTime }); };
        el.currentTime = 2;
      };
      el.src = base + 'audio/tone';
    });
    return {
      schemeArtwork: await image('zvk-media://artwork/abc'),
      loopbackArtwork: await image(base + 'artwork/abc'),
      missingArtwork: await image('zvk-media://artwork/none'),
      audio,
    };
  )JS");
  ASSERT_FALSE(result.contains("error")) << result.dump();
  EXPECT_EQ(result["schemeArtwork"], (Json{{"loaded", true}, {"width", 1}}));
  EXPECT_EQ(result["loopbackArtwork"], (Json{{"loaded", true}, {"width", 1}}));
  EXPECT_EQ(result["missingArtwork"], (Json{{"loaded", false}}));
  ASSERT_FALSE(result["audio"].contains("error")) << result["audio"].dump();
  EXPECT_NEAR(result["audio"]["duration"].get<double>(), 3.0, 0.05);
  EXPECT_NEAR(result["audio"]["position"].get<double>(), 2.0, 0.05);
}

// The page's text and import commands through the dialog layer of the
// running program: the dialogs are shown through the main loop and their
// scripted answers reach the command tasks.
TEST_F(MediaSchemeApp, PageCommandsUseTheDialogs) {
  ASSERT_FALSE(media_base_.empty());
  std::string picked = root_ + "/picked";
  fs::create_directories(picked);
  std::string wav = tone_wav();
  std::ofstream(picked + "/Artist - Title.WAV", std::ios::binary).write(wav.data(), wav.size());
  std::ofstream(picked + "/notes.txt") << "not audio";
  std::string list = picked + "/list.txt";
  Json answers[] = {
      Json::array({list}),
      Json::array({"file://" + list}),
      nullptr,
      Json::array({"file://" + picked + "/Artist%20-%20Title.WAV", picked + "/notes.txt"}),
  };
  {
    std::ofstream out(answers_, std::ios::trunc);
    for (const auto& answer : answers) out << answer.dump() << "\n";
  }
  Json result = run_in_page(R"JS(
    const invoke = window.__ZVK__.invoke;
    const exported = await invoke('export_text', { name: 'Rock: Hits/2024', text: 'A - B\nC - D' });
    const read = await invoke('read_text', {});
    const cancelled = await invoke('read_text', {});
    const imported = await invoke('import_audio', {});
    return { exported, read, cancelled, imported };
  )JS");
  ASSERT_FALSE(result.contains("error")) << result.dump();
  EXPECT_TRUE(result["exported"].is_null());
  EXPECT_EQ(slurp(list), "A - B\nC - D");
  EXPECT_EQ(result["read"], "A - B\nC - D");
  EXPECT_TRUE(result["cancelled"].is_null());

  ASSERT_EQ(result["imported"].size(), 1u) << result["imported"].dump();
  const Json& track = result["imported"][0];
  EXPECT_EQ(track["artist"], "Artist");
  EXPECT_EQ(track["title"], "Title");
  std::string uuid = track["localId"];
  EXPECT_EQ(track["streamUrl"], "zvk-media://audio/" + uuid);
  auto served = http("GET", media_base_ + "audio/" + uuid);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.headers["content-type"], "audio/wav");
  EXPECT_EQ(served.body, wav);

  std::istringstream log(slurp(dialog_log_));
  std::vector<Json> requests;
  for (std::string line; std::getline(log, line);) requests.push_back(Json::parse(line));
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0], (Json{{"kind", "save"},
                               {"name", "Rock_ Hits_2024.txt"},
                               {"filters", Json::array({{{"name", "Текст"}, {"extensions", {"txt"}}}})}}));
  EXPECT_EQ(requests[1]["kind"], "open-file");
  EXPECT_EQ(requests[3]["kind"], "open-files");
  EXPECT_EQ(requests[3]["filters"][0]["name"], "Аудио");
  EXPECT_EQ(requests[3]["filters"][0]["extensions"], Json::array({"mp3", "wav", "flac", "ogg", "m4a", "aac", "opus"}));
}

}  // namespace
